#!/usr/bin/env bash
# Start-up of a short command: `parvex invoke get_config` (start, set up the
# data folder, answer, shut down) and `parvex --version` (start and end),
# timed by hyperfine with a warm cache. Also lists the shared libraries the
# command-line executable loads, which is most of what start-up costs.
#
#   bench/startup.sh [path/to/parvex]      (default: build/release/src/parvex)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
parvex=${1:-$here/build/release/src/parvex}
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$parvex" --data-dir "$work/data" invoke get_config >/dev/null  # the data folder, made once

echo "shared libraries loaded by $(basename "$parvex"): $(ldd "$parvex" | wc -l)"
if ldd "$parvex" | grep -qE 'libgtk|libwebkit'; then
  echo "  (GTK and WebKit among them)"
fi
hyperfine --warmup 5 --runs "${RUNS:-40}" -N \
  "$parvex --data-dir $work/data invoke get_config" \
  "$parvex --version"
