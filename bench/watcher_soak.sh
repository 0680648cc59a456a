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
# files named "done_soak-…" in the folder, none with its old name, none
# with the prefix twice ("done_done_…"), nothing else left there, and the
# watcher's "handled" count at 10,000.
#
# Memory is the process's VmRSS (/proc/<pid>/status) once the first 5,000
# files are handled and once all 10,000 are. Both times the undo history is
# cleared first: it keeps the last 50 runs by design, and each batch of
# this soak is one run of some hundreds of files, so without clearing it
# would grow for the whole soak as it should. The check passes when VmRSS
# grows by at most RSS_SLACK_KIB (default 2048 KiB) over the second half:
# anything kept per file (an event, a path, a record) would cost some
# hundred bytes or more per file, 0.5 MiB or more over 5,000 files, while
# the allocator's own noise from one half to the next stays below that.
#
#   bench/watcher_soak.sh [path/to/parvex]      (default: the release build)
#
# Settings, from the environment: BURSTS (100), BURST_FILES (100),
# PAUSE (0.25), RSS_SLACK_KIB (2048).
#
# NOTE: BURSTS=400 PAUSE=0.02 (40,000 files, faster than a batch is
# renamed) leaves some thousand files unhandled, with their old names and
# never announced: the watcher does not read its folder watch while it
# renames a batch, the renames add two events a file to the same queue, and
# once the system's queue (fs.inotify.max_queued_events, 16,384) overflows,
# the events dropped, and the overflow's own notice, pass unseen.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
parvex=${1:-$here/../build/release/src/parvex}
bursts=${BURSTS:-100}
burst_files=${BURST_FILES:-100}
pause=${PAUSE:-0.25}
rss_slack_kib=${RSS_SLACK_KIB:-2048}
total=$((bursts * burst_files))
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing tool: python3" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-watcher-soak.XXXXXX")
folder=$work/in
stage=$work/stage
mkdir -p "$folder" "$stage"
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

recipe='{"id":"soak","name":"Soak","rules":[{"type":"insert","params":{"text":"done_","position":0},"enabled":true}],"image_ops":[],"file_ops":[],"created_at":"2027-01-01T00:00:00.000Z","updated_at":"2027-01-01T00:00:00.000Z"}'
expect_ok 1 "{\"id\":1,\"cmd\":\"save_recipe\",\"args\":{\"recipe\":$recipe}}" >/dev/null
expect_ok 2 "{\"id\":2,\"cmd\":\"start_watcher\",\"args\":{\"directory\":\"$folder\",\"recipeName\":\"Soak\"}}" >/dev/null
read -r rss_start _ < <(memory)
echo "watching $folder; dropping $total files in $bursts bursts of $burst_files, ${pause} s apart"

declare -A rss hwm undo_runs
stuck=0
id=10
start=$(date +%s.%N)
for half in 1 2; do
  for ((b = (half - 1) * bursts / 2; b < half * bursts / 2; b++)); do
    drop_burst "$b"
    sleep "$pause"
  done
  wait_processed $((half * total / 2)) || stuck=1
  id=$((id + 1))
  undo_runs[$half]=$(expect_ok $id "{\"id\":$id,\"cmd\":\"list_undo\"}" | json_value 'len(v["ok"])')
  id=$((id + 1))
  expect_ok $id "{\"id\":$id,\"cmd\":\"clear_undo\"}" >/dev/null
  sleep 1
  read -r rss[$half] hwm[$half] < <(memory)
  echo "after $((half * total / 2)) files: VmRSS ${rss[$half]} KiB, VmHWM ${hwm[$half]} KiB" \
    "(undo history held ${undo_runs[$half]} runs before it was cleared)"
done
end=$(date +%s.%N)
# A last file after the soak: any output handled again would be reported
# before it is.
printf 'last\n' >"$folder/zz-last.txt"
for ((t = 0; t < 600; t++)); do
  grep -q '^{"event":"scheduler-file-processed".*/zz-last\.txt"' "$work/out" && break
  sleep 0.05
done
id=$((id + 1))
handled=$(expect_ok $id "{\"id\":$id,\"cmd\":\"list_watchers\"}" | json_value 'v["ok"][0]["handled"]')
exec 3>&-
wait "$ipc" && exit_code=0 || exit_code=$?
ipc=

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
# The folder: each dropped name renamed once, twice, not at all or gone,
# and whatever else is there.
read -r renamed doubled old_names lost others < <(python3 -c '
import os, sys
folder, bursts, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
dropped = {f"soak-{b:05d}-{i:03d}.txt" for b in range(bursts) for i in range(files)}
entries = set(os.listdir(folder)) - {"done_zz-last.txt"}
def original(name):
    while name.startswith("done_"):
        name = name[len("done_"):]
    return name
once = {n for n in dropped if "done_" + n in entries}
twice = {e for e in entries if e.startswith("done_done_")}
seen = once | (dropped & entries) | {original(e) for e in twice}
known = {"done_" + n for n in once} | twice | (dropped & entries)
print(len(once), len(twice), len(dropped & entries), len(dropped - seen), len(entries - known))
' "$folder" "$bursts" "$burst_files")
growth=$((rss[2] - rss[1]))

echo
echo "dropped $total files in $(echo "$end - $start" | bc -l | xargs printf '%.1f') s" \
  "(bursts and pauses, and waiting for the last batch)"
echo "events: $created created, $processed processed (1 of them the last file)," \
  "$twice paths processed twice, $errors with an error, $not_renamed not renamed"
echo "folder: $renamed renamed once, $doubled renamed twice, $old_names with the old name," \
  "$lost lost, $others other entries; the watcher counts $handled handled"
echo "memory: VmRSS at start ${rss_start} KiB, after $((total / 2)) ${rss[1]} KiB, after $total" \
  "${rss[2]} KiB: grew $growth KiB (allowed: $rss_slack_kib KiB); VmHWM ${hwm[2]} KiB"
echo "ipc exit code: $exit_code"
if ((created == total + 1 && processed == total + 1 && twice == 0 && errors == 0 &&
  not_renamed == 0 && renamed == total && doubled == 0 && old_names == 0 && lost == 0 &&
  others == 0 && handled == total + 1 && growth <= rss_slack_kib && exit_code == 0 &&
  stuck == 0)); then
  echo PASS
else
  echo FAIL
  exit 1
fi
