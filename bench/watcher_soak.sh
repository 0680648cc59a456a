#!/usr/bin/env bash
# A watcher soak: 10,000 files dropped into a watched folder in 100 bursts
# of 100, through `parvex ipc` as a script drives it (save_recipe, then
# start_watcher), with a recipe that puts "done_" before every name. Even
# bursts are written in the folder (each file created, written, closed);
# odd bursts are written beside it and moved in with one mv. The pause
# between bursts (PAUSE, default 0.25 s) is shorter than the watcher's quiet
# spell, so new files keep arriving while a batch is being renamed.
#
# Every file must be handled exactly once: 10,000 "created" and 10,000
# "processed" events, each processed path once and without an error, 10,000
# files named "done_soak-…" (in the folder, or moved out of it between
# rounds), none with its old name, none with the prefix twice
# ("done_done_…"), nothing else, and the watcher's "handled" count at
# 10,000. The last file of each round, dropped once the rest are handled,
# must be handled too, and is counted apart: any file handled again would
# be reported before it.
#
# Memory is the process's VmRSS (/proc/<pid>/status) at the end of each
# round (ROUNDS, default 3, each an equal share of the bursts). Before each
# reading, what the watcher is meant to hold for a while is let go, so that
# every reading finds it holding the same, nothing of the files it handled:
#   - the undo history is cleared: it keeps the last 50 runs by design,
#     and each batch here is one run of up to 1,000 files;
#   - the handled files are moved out of the folder into one beside it that
#     is not watched, as a user's next step would: the folder watch keeps a
#     64-bit digest of every name in its folder (to tell what came unseen
#     when the system's queue of changes overflows), some 24 bytes an entry
#     for as long as the entry is there;
#   - the reading waits until the watcher no longer remembers the round's
#     outputs, which it does for 30 s after the run that wrote them
#     (OwnOutputs in src/watchers), some 50 bytes a file; the round's last
#     file (zz-round-<n>.txt) comes after that wait, and looking at it
#     forgets them.
# Without these steps, a soak that lasts less than 30 s keeps every output
# and every name to its end: BURSTS=400 PAUSE=0.02 (40,000 files in about
# 15 s) held 1.5 MB more live memory after the second half than after the
# first, all of it in those two structures (heaptrack, at both points), and
# the release build's allocator, which takes memory in 2 MiB pages
# (mimalloc, src/shell/memory), showed that as 2.5 to 4.4 MB more VmRSS.
#
# The check passes when VmRSS grows by at most RSS_SLACK_KIB (default
# 1024 KiB) from the first reading to the last, that is when the rounds
# after the first take none of those 2 MiB pages. In eight soaks of 10,000
# and 40,000 files they took none (at most 24 KiB more); with memory kept
# per file planted under the program (64 to 512 bytes at each rename,
# through LD_PRELOAD) each of eight soaks took one, 2,048 to 2,084 KiB.
# VmRSS is a coarse measure all the same: the allocator fills the memory it
# holds free before it takes another page, so 5 MB kept showed as one page
# as 1.3 MB did, and less than that over the rounds after the first may
# not show at all. To see less, count what is live: heaptrack on a build
# without mimalloc (-DPARVEX_MIMALLOC=OFF). The growth is also printed per
# file. Each round ends with a wait of some 32 s, left out of the time
# given for the files.
#
#   bench/watcher_soak.sh [path/to/parvex]      (default: the release build)
#
# Settings, from the environment: BURSTS (100), BURST_FILES (100),
# PAUSE (0.25), ROUNDS (3), RSS_SLACK_KIB (1024).
#
# NOTE: BURSTS=400 PAUSE=0.02 (40,000 files, dropped faster than a batch is
# renamed) handles every file exactly once as well, in batches of 1,000
# (kMostBatchFiles): the watcher reads its folder watch on a thread of its
# own, so the system's queue of changes (fs.inotify.max_queued_events,
# 16,384) is emptied while a batch is renamed, and should it overflow all
# the same, the folder is listed again and the files not seen are handled
# (the soak prints how often it did; none in these runs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
parvex=${1:-$here/../build/release/src/parvex}
bursts=${BURSTS:-100}
burst_files=${BURST_FILES:-100}
pause=${PAUSE:-0.25}
rounds=${ROUNDS:-3}
rss_slack_kib=${RSS_SLACK_KIB:-1024}
total=$((bursts * burst_files))
# How long the watcher remembers what its runs wrote (OwnOutputs), and a
# second more.
outputs_memory_s=31
((rounds >= 2 && rounds <= bursts)) || { echo "ROUNDS must be from 2 to BURSTS" >&2; exit 1; }
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing tool: python3" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-watcher-soak.XXXXXX")
folder=$work/in
stage=$work/stage
handled_dir=$work/handled
mkdir -p "$folder" "$stage" "$handled_dir"
ipc=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [[ -n $ipc ]]; then kill "$ipc" 2>/dev/null || true; wait "$ipc" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# `parvex ipc` reads its requests from a FIFO that this script holds open on
# descriptor 3, and writes its replies and events to a file.
mkfifo "$work/requests"
"$parvex" --data-dir "$work/data" ipc <"$work/requests" >"$work/out" 2>"$work/err" &
ipc=$!
exec 3>"$work/requests"

# Sends request `id` ({"id":<id>,...}) and prints its reply line.
request() {
  local id=$1 line=$2 reply=
  printf '%s\n' "$line" >&3
  for ((t = 0; t < 600; t++)); do
    reply=$(grep -m1 "^{\"id\":$id," "$work/out" || true)
    [[ -n $reply ]] && break
    sleep 0.05
  done
  [[ -n $reply ]] || { echo "no reply to request $id: $(cat "$work/err")" >&2; exit 1; }
  printf '%s\n' "$reply"
}
expect_ok() {
  local reply
  reply=$(request "$1" "$2")
  [[ $reply == "{\"id\":$1,\"ok\":"* ]] || { echo "request $1 failed: $reply" >&2; exit 1; }
  printf '%s\n' "$reply"
}
count_events() { grep -c "^{\"event\":\"scheduler-file-$1\"" "$work/out" || true; }
# Prints the Python expression `$1` of the JSON value `v` read from stdin.
json_value() { python3 -c "import json, sys; v = json.load(sys.stdin); print($1)"; }

# Waits until `want` files are processed; fails when none more is for 30 s.
wait_processed() {
  local want=$1 seen last=-1 still=0
  while seen=$(count_events processed); ((seen < want)); do
    if ((seen == last)); then still=$((still + 1)); else still=0; last=$seen; fi
    ((still < 600)) || { echo "stuck at $seen of $want processed files" >&2; return 1; }
    sleep 0.05
  done
}

memory() {  # "VmRSS VmHWM" of the process, in KiB
  awk '/^VmRSS:/ {rss = $2} /^VmHWM:/ {hwm = $2} END {print rss, hwm}' "/proc/$ipc/status"
}

# Burst `b`: files soak-<b>-<i>.txt, written in the folder or moved in.
drop_burst() {
  local b=$1 target=$folder name
  ((b % 2 == 0)) || target=$stage
  for ((i = 0; i < burst_files; i++)); do
    printf -v name 'soak-%05d-%03d.txt' "$b" "$i"
    printf 'file %s\n' "$name" >"$target/$name"
  done
  ((b % 2 == 0)) || mv "$stage"/* "$folder"/
}

# Lets go of what the watcher holds for a while once round `r` is handled:
# moves the handled files out of the folder, clears the undo history,
# outlasts the watcher's memory of its outputs, and drops the round's last
# file, which makes it forget them; fails when that file is not handled
# within 30 s.
end_round() {
  local r=$1 handled_at=$2 left
  find "$folder" -maxdepth 1 -name 'done_*' ! -name 'done_zz-*' -exec mv -t "$handled_dir" {} +
  id=$((id + 1))
  expect_ok $id "{\"id\":$id,\"cmd\":\"clear_undo\"}" >/dev/null
  left=$(echo "$handled_at + $outputs_memory_s - $(date +%s.%N)" | bc -l)
  if (($(echo "$left > 0" | bc -l))); then sleep "$left"; fi
  printf 'last of round %d\n' "$r" >"$folder/zz-round-$r.txt"
  for ((t = 0; t < 600; t++)); do
    grep -q "^{\"event\":\"scheduler-file-processed\".*/zz-round-$r\\.txt\"" "$work/out" && return 0
    sleep 0.05
  done
  echo "the last file of round $r was not handled" >&2
  return 1
}

recipe='{"id":"soak","name":"Soak","rules":[{"type":"insert","params":{"text":"done_","position":0},"enabled":true}],"image_ops":[],"file_ops":[],"created_at":"2027-01-01T00:00:00.000Z","updated_at":"2027-01-01T00:00:00.000Z"}'
expect_ok 1 "{\"id\":1,\"cmd\":\"save_recipe\",\"args\":{\"recipe\":$recipe}}" >/dev/null
expect_ok 2 "{\"id\":2,\"cmd\":\"start_watcher\",\"args\":{\"directory\":\"$folder\",\"recipeName\":\"Soak\"}}" >/dev/null
read -r rss_start _ < <(memory)
echo "watching $folder; dropping $total files in $bursts bursts of $burst_files, ${pause} s apart," \
  "in $rounds rounds"

declare -a rss hwm undo_runs
stuck=0
id=10
busy=0  # seconds spent dropping files and waiting for them, without the rounds' ends
for ((round = 1; round <= rounds; round++)); do
  first_burst=$(((round - 1) * bursts / rounds)) end_burst=$((round * bursts / rounds))
  start=$(date +%s.%N)
  for ((b = first_burst; b < end_burst; b++)); do
    drop_burst "$b"
    sleep "$pause"
  done
  # Each earlier round's last file is one processed event more.
  wait_processed $((end_burst * burst_files + round - 1)) || stuck=1
  handled_at=$(date +%s.%N)
  busy=$(echo "$busy + $handled_at - $start" | bc -l)
  id=$((id + 1))
  undo_runs[$round]=$(expect_ok $id "{\"id\":$id,\"cmd\":\"list_undo\"}" | json_value 'len(v["ok"])')
  end_round "$round" "$handled_at" || stuck=1
  sleep 1
  read -r rss[$round] hwm[$round] < <(memory)
  echo "after $((end_burst * burst_files)) files: VmRSS ${rss[$round]} KiB, VmHWM ${hwm[$round]} KiB" \
    "(the undo history held ${undo_runs[$round]} runs before it was cleared)"
done
id=$((id + 1))
handled=$(expect_ok $id "{\"id\":$id,\"cmd\":\"list_watchers\"}" | json_value 'v["ok"][0]["handled"]')
exec 3>&-
wait "$ipc" && exit_code=0 || exit_code=$?
ipc=
# How often the system's queue of folder changes overflowed, as the watcher
# logged it; not a failure while no file is lost.
overflows=$(cat "$work/data/logs/"* 2>/dev/null | grep -c 'queue of folder changes overflowed' || true)

# The events: every processed path once, none with an error, each renamed.
created=$(count_events created)
read -r processed twice errors not_renamed < <(python3 -c '
import collections, json, sys
payloads = [line["payload"] for line in map(json.loads, open(sys.argv[1]))
            if line.get("event") == "scheduler-file-processed"]
paths = collections.Counter(p["path"] for p in payloads)
print(len(payloads), sum(1 for n in paths.values() if n > 1),
      sum(1 for p in payloads if p["error"] is not None),
      sum(1 for p in payloads if p["results"]["renamed_to"] is None))' "$work/out")
# The folder and the one the handled files were moved to: each dropped name
# renamed once, twice, not at all or gone, and whatever else is there.
read -r renamed doubled old_names lost others < <(python3 -c '
import os, sys
folder, handled, bursts, files, rounds = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
dropped = {f"soak-{b:05d}-{i:03d}.txt" for b in range(bursts) for i in range(files)}
entries = set(os.listdir(folder)) | set(os.listdir(handled))
entries -= {f"done_zz-round-{r}.txt" for r in range(1, rounds + 1)}
def original(name):
    while name.startswith("done_"):
        name = name[len("done_"):]
    return name
once = {n for n in dropped if "done_" + n in entries}
twice = {e for e in entries if e.startswith("done_done_")}
seen = once | (dropped & entries) | {original(e) for e in twice}
known = {"done_" + n for n in once} | twice | (dropped & entries)
print(len(once), len(twice), len(dropped & entries), len(dropped - seen), len(entries - known))
' "$folder" "$handled_dir" "$bursts" "$burst_files" "$rounds")
growth=$((rss[rounds] - rss[1]))
later_files=$((total - bursts / rounds * burst_files))
per_file=$((growth * 1024 / later_files))
expected=$((total + rounds))

echo
echo "dropped $total files in $(printf '%.1f' "$busy") s" \
  "(bursts and pauses, and waiting for the last batch of each round)"
echo "events: $created created, $processed processed ($rounds of them the rounds' last files)," \
  "$twice paths processed twice, $errors with an error, $not_renamed not renamed"
echo "files: $renamed renamed once, $doubled renamed twice, $old_names with the old name," \
  "$lost lost, $others other entries; the watcher counts $handled handled"
echo "the folder watch's queue overflowed $overflows times (the folder listed again each time)"
echo "memory: VmRSS at start ${rss_start} KiB, after round 1 ${rss[1]} KiB, after round $rounds" \
  "${rss[$rounds]} KiB: grew $growth KiB since round 1" \
  "(allowed: $rss_slack_kib KiB), $per_file bytes a file of the $later_files after it;" \
  "VmHWM ${hwm[$rounds]} KiB"
echo "ipc exit code: $exit_code"
if ((created == expected && processed == expected && twice == 0 && errors == 0 &&
  not_renamed == 0 && renamed == total && doubled == 0 && old_names == 0 && lost == 0 &&
  others == 0 && handled == expected && growth <= rss_slack_kib && exit_code == 0 &&
  stuck == 0)); then
  echo PASS
else
  echo FAIL
  exit 1
fi
