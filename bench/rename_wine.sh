#!/usr/bin/env bash
# Renames a folder of COUNT empty files under Wine three ways, side by side:
# a plain MoveFileExW loop (bench/move_loop_windows.cpp, cross-built here),
# the same loop asking first whether each new name is taken (as a rename
# preview does), and parvex.exe's execute_rename through `parvex.exe ipc`
# (its preview included, process start included). It also times
# parvex.exe's preview_rename alone. Every run starts from a fresh folder
# and must leave COUNT renamed files. Prints seconds and files a second.
#
#   bench/rename_wine.sh [build folder]      (default: build/windows)
#   COUNTS="2000 5000 20000" bench/rename_wine.sh build/windows-test
#
# The renames are bench/rename_files.sh's: IMG_00001.jpg → photo_00001.JPG
# ([Replace regex "^IMG_" → "photo_", ExtCase "upper"]). Under Wine each
# look-up of a name that is not in the folder reads the whole folder (Wine
# matches names without regard to case, and Linux folders do not), so the
# times grow with the square of the folder's size; the plain loop shows
# what Wine itself costs.

set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/windows}
parvex=$build/src/parvex.exe
counts=${COUNTS:-20000}
[[ -f $parvex ]] || { echo "no parvex.exe at $parvex (scripts/build-windows makes it)" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine is missing (scripts/setup installs it)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to write the requests" >&2; exit 1; }

export WINEPREFIX=${PARVEX_WINEPREFIX:-$HOME/.cache/parvex-wine}
export WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-rename-wine-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
x86_64-w64-mingw32-g++-posix -O2 -static -municode -o "$work/move_loop.exe" \
  "$here/bench/move_loop_windows.cpp"

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }
rate() { python3 -c "import sys; print(f'{int(sys.argv[1]) / float(sys.argv[2]):.0f}')" "$1" "$2"; }
# The folder as Wine names it (drive Z: is the Linux root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

fresh_folder() {  # folder count
  rm -rf "$1" && mkdir -p "$1"
  (cd "$1" && seq -f "IMG_%05g.jpg" 1 "$2" | xargs touch)
}

all_renamed() {  # folder count
  local renamed
  renamed=$(find "$1" -name 'photo_*.JPG' | wc -l)
  [[ $renamed == "$2" ]] || { echo "only $renamed of $2 files were renamed in $1" >&2; exit 1; }
}

write_request() {  # cmd folder count out
  python3 - "$@" <<'EOF'
import json, sys
cmd, folder, count, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rules = [{"type": "replace", "find": "^IMG_", "replace": "photo_", "use_regex": True,
          "ignore_case": False},
         {"type": "ext_case", "mode": "upper"}]
files = [[f"{folder}\\IMG_{i:05d}.jpg", f"IMG_{i:05d}.jpg"] for i in range(1, count + 1)]
with open(out, "w") as f:
    f.write(json.dumps({"id": 1, "cmd": cmd, "args": {"files": files, "rules": rules}}) + "\n")
EOF
}

report() {  # what count seconds
  printf '%-44s %6s files %8s s %7s files/s\n' "$1" "$2" "$3" "$(rate "$2" "$3")"
}

# The loop prints the seconds of its moves alone.
loop() {  # count [probe]
  local folder=$work/loop
  fresh_folder "$folder" "$1"
  local seconds
  seconds=$(wine "$work/move_loop.exe" "$(windows_path "$folder")" "$1" ${2:-})
  all_renamed "$folder" "$1"
  report "MoveFileExW loop${2:+, GetFileAttributesExW first}" "$1" "$seconds"
}

parvex_ipc() {  # cmd count
  local folder=$work/parvex
  fresh_folder "$folder" "$2"
  write_request "$1" "$(windows_path "$folder")" "$2" "$work/request.jsonl"
  local start
  start=$(now)
  wine "$parvex" --data-dir "$(windows_path "$work/data")" ipc <"$work/request.jsonl" \
    >"$work/reply.jsonl"
  local seconds
  seconds=$(elapsed "$start" "$(now)")
  grep -q '"ok"' "$work/reply.jsonl" ||
    { echo "parvex.exe failed: $(head -c 300 "$work/reply.jsonl")" >&2; exit 1; }
  [[ $1 == preview_rename ]] || all_renamed "$folder" "$2"
  report "parvex.exe ipc $1" "$2" "$seconds"
}

# Wine's first start in a prefix is slow; it is not part of any figure.
wine "$work/move_loop.exe" "$(windows_path "$work")" 0 >/dev/null
for count in $counts; do
  loop "$count"
  loop "$count" probe
  parvex_ipc preview_rename "$count"
  parvex_ipc execute_rename "$count"
done
