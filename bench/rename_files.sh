#!/usr/bin/env bash
# Renames 10,000 real files in one folder twice in one run: with Parvex
# (execute_rename through `parvex ipc`, process start included) and with
# Debian's perl `rename` doing the same renames, then checks that both
# folders end up alike and prints both times. It also times a preview of
# 100,000 file references through `parvex ipc`.
#
#   bench/rename_files.sh [path/to/parvex]     (default: build/release/src/parvex)
#   COUNT=10000 PREVIEW_COUNT=100000 ROUNDS=3 bench/rename_files.sh
#
# With hyperfine installed it then times both again, RUNS times each (10 by
# default), every rename on a fresh folder, and prints mean and spread; and
# it gives the preview's peak memory.
#
# The renames: IMG_00001.jpg → photo_00001.JPG, by the chain
# [Replace regex "^IMG_" → "photo_", ExtCase "upper"] and the perl
# expression 's/^IMG_/photo_/; s/\.([^.]+)$/.\U$1/'.

set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
parvex=${1:-$here/build/release/src/parvex}
count=${COUNT:-10000}
preview_count=${PREVIEW_COUNT:-100000}
rounds=${ROUNDS:-3}
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
command -v rename >/dev/null || { echo "perl rename is not installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to write the requests" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-rename-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }

# A folder of $count empty files IMG_00001.jpg ... created outside the timing.
make_folder() {
  rm -rf "$1" && mkdir -p "$1"
  (cd "$1" && seq -f "IMG_%05g.jpg" 1 "$count" | xargs touch)
}

# The execute_rename (or preview_rename) request for the files of a folder.
write_request() {  # cmd folder count out
  python3 - "$@" <<'EOF'
import json, sys
cmd, folder, count, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
names = [f"IMG_{i:05d}.jpg" for i in range(1, count + 1)]
rules = [{"type": "replace", "find": "^IMG_", "replace": "photo_", "use_regex": True,
          "ignore_case": False},
         {"type": "ext_case", "mode": "upper"}]
if cmd == "preview_rename":
    rules.insert(1, {"type": "number", "start": 1, "step": 1, "digits": 6, "prefix": "_",
                     "suffix": ""})
files = [[f"{folder}/{n}", n] for n in names]
request = {"id": 1, "cmd": cmd, "args": {"files": files, "rules": rules}}
with open(out, "w") as f:
    f.write(json.dumps(request, separators=(",", ":"), ensure_ascii=False) + "\n")
EOF
}

run_parvex() {  # request reply
  "$parvex" --data-dir "$work/data" ipc <"$1" >"$2"
}

best_parvex=""
best_perl=""
for round in $(seq 1 "$rounds"); do
  make_folder "$work/parvex"
  make_folder "$work/perl"
  write_request execute_rename "$work/parvex" "$count" "$work/request.jsonl"
  sync

  start=$(now)
  run_parvex "$work/request.jsonl" "$work/reply.jsonl"
  parvex_time=$(elapsed "$start" "$(now)")
  grep -q '"ok"' "$work/reply.jsonl" || { echo "Parvex failed: $(head -c 300 "$work/reply.jsonl")" >&2; exit 1; }

  start=$(now)
  (cd "$work/perl" && ls -U | rename 's/^IMG_/photo_/; s/\.([^.]+)$/.\U$1/')
  perl_time=$(elapsed "$start" "$(now)")

  if ! diff <(ls "$work/parvex") <(ls "$work/perl") >/dev/null; then
    echo "the two folders differ after round $round" >&2
    exit 1
  fi
  echo "round $round: rename of $count files: parvex ${parvex_time} s, perl rename ${perl_time} s"
  if [[ -z $best_parvex ]] || python3 -c "import sys; sys.exit(not float(sys.argv[1]) < float(sys.argv[2]))" "$parvex_time" "$best_parvex"; then best_parvex=$parvex_time; fi
  if [[ -z $best_perl ]] || python3 -c "import sys; sys.exit(not float(sys.argv[1]) < float(sys.argv[2]))" "$perl_time" "$best_perl"; then best_perl=$perl_time; fi
done
echo "best of $rounds: rename of $count files in one folder: parvex ${best_parvex} s, perl rename ${best_perl} s"

# The preview: references to files that are not on disk, in a real folder,
# so that every target costs the metadata query a real preview makes.
mkdir -p "$work/holiday"
write_request preview_rename "$work/holiday" "$preview_count" "$work/preview.jsonl"
for round in $(seq 1 "$rounds"); do
  start=$(now)
  run_parvex "$work/preview.jsonl" "$work/preview-reply.jsonl"
  preview_time=$(elapsed "$start" "$(now)")
  grep -q '"ok"' "$work/preview-reply.jsonl" || { echo "preview failed" >&2; exit 1; }
  echo "round $round: preview of $preview_count references through parvex ipc (process start included): ${preview_time} s"
done
/usr/bin/time -f "preview of $preview_count references: peak memory %M KB" \
  "$parvex" --data-dir "$work/data" ipc <"$work/preview.jsonl" >"$work/preview-reply.jsonl"

command -v hyperfine >/dev/null || exit 0
runs=${RUNS:-10}
perl_expr='s/^IMG_/photo_/; s/\.([^.]+)$/.\U$1/'
fresh() { printf 'rm -rf %s && mkdir %s && cd %s && seq -f "IMG_%%05g.jpg" 1 %s | xargs touch && sync' "$1" "$1" "$1" "$count"; }
hyperfine --runs "$runs" \
  --prepare "$(fresh "$work/parvex")" -n parvex \
  "$parvex --data-dir $work/data ipc <$work/request.jsonl >$work/reply.jsonl" \
  --prepare "$(fresh "$work/perl")" -n "perl rename" \
  "cd $work/perl && ls -U | rename '$perl_expr'"
hyperfine --runs "$runs" --warmup 1 -n "preview of $preview_count references" \
  "$parvex --data-dir $work/data ipc <$work/preview.jsonl >$work/preview-reply.jsonl"
