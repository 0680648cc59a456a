#!/usr/bin/env bash
# Times calls through browser mode: N get_config calls, one after another,
# over one kept-alive connection (as a page makes them), with curl.
#
#   bench/serve_calls.sh [N]        (default 500; uses the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-500}
exe=build/release/src/parvex
[[ -x $exe ]] || { cmake --preset release >/dev/null && cmake --build --preset release --target parvex >/dev/null; }
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
"$exe" --data-dir "$work/data" serve --no-open --port 0 >"$work/out" 2>&1 &
pid=$!
until [[ -s $work/out ]]; do sleep 0.05; done
line=$(head -1 "$work/out")
port=$(sed -E 's/.*127\.0\.0\.1:([0-9]+)\/.*/\1/' <<<"$line")
token=${line##*token=}
requests=()
for ((i = 0; i < n; i++)); do
  requests+=(--next -X POST -H "X-Parvex-Token: $token" --data-raw '{"cmd":"get_config","args":{}}'
             -o /dev/null "http://127.0.0.1:$port/api/invoke")
done
start=$(date +%s.%N)
curl -s "${requests[@]:1}"
end=$(date +%s.%N)
echo "$n calls: $(echo "($end - $start) * 1000" | bc -l | xargs printf '%.0f') ms," \
  "$(echo "($end - $start) * 1000000 / $n" | bc -l | xargs printf '%.0f') us per call"
