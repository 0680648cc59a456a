#!/usr/bin/env bash
# Browser mode under load: with 10 event-stream clients connected to
# /api/events for the whole run, wrk's 50 connections call /api/invoke for
# 30 s with get_config, then 30 s with a preview_rename of 1,000 names. That
# round is run twice. Every reply is checked (bench/browser_load.lua): a
# status outside 2xx, a reply that is not {"ok":...} or a socket error
# fails the run, and so does an event stream that ended, or one that no
# longer delivers an event once the load is over (a watcher's announcement
# of a file made after it).
#
# Memory is the server's VmRSS and VmHWM (/proc/<pid>/status) after each
# round. The first round brings the allocator to its working set; the second
# is identical, so whatever it adds is kept per request. It passes when
# VmRSS grows by at most RSS_SLACK_KIB (default 4096 KiB, two of the 2 MiB
# large pages that the release build's allocator takes memory in): a
# second round of 30 s makes 3 x 10^5 requests or more, so keeping even 16
# bytes a request would show as more than that, while a slightly higher peak
# of replies in flight can take a page more. (Rounds of a few seconds are
# too short to reach the peak in the first round, and may fail for that.)
#
#   bench/browser_load.sh [path/to/parvex]      (default: the release build)
#
# Settings, from the environment: DURATION (seconds per wrk run, default 30),
# CONNECTIONS (50), STREAMS (10; past 16, those over are refused and
# counted apart), WRK_THREADS (4), RSS_SLACK_KIB (4096),
# ROUNDS (2; the check compares the last two: more rounds tell a peak
# reached late, which stops, from memory kept per request, which goes on).
# Needs wrk and curl (scripts/setup --bench). Listens on 127.0.0.1 only.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
parvex=${1:-$here/../build/release/src/parvex}
duration=${DURATION:-30}
connections=${CONNECTIONS:-50}
streams=${STREAMS:-10}
wrk_threads=${WRK_THREADS:-4}
rss_slack_kib=${RSS_SLACK_KIB:-4096}
rounds=${ROUNDS:-2}
max_streams=16
too_many_streams_text="打开的 Parvex 页面太多（最多 $max_streams 个），请关闭一些页面后刷新重试。"
((rounds >= 2)) || { echo "ROUNDS must be 2 or more" >&2; exit 1; }
names=1000
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup --bench)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-browser-load.XXXXXX")
pids=()
server=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server, and the port and token of the address it prints.
"$parvex" --data-dir "$work/data" serve --no-open --port 0 >"$work/out" 2>"$work/err" &
server=$!
for ((i = 0; i < 200; i++)); do [[ -s $work/out ]] && break; sleep 0.05; done
line=$(head -1 "$work/out")
if [[ ! $line =~ ^Parvex:\ http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{64})$ ]]; then
  echo "browser mode did not print its address: $line $(cat "$work/err")" >&2
  exit 1
fi
port=${BASH_REMATCH[1]}
token=${BASH_REMATCH[2]}
url=http://127.0.0.1:$port

# The calls: get_config, and a preview of 1,000 names in a real folder that
# holds them (so that each target's check asks the file system), with the
# chain the rename preview bench uses.
mkdir -p "$work/photos"
(cd "$work/photos" && for ((i = 0; i < names; i++)); do : >"IMG_$((100000 + i)).jpg"; done)
printf '%s' '{"cmd":"get_config","args":{}}' >"$work/get_config.json"
{
  printf '%s' '{"cmd":"preview_rename","args":{"files":['
  for ((i = 0; i < names; i++)); do
    ((i == 0)) || printf ','
    printf '["%s/IMG_%d.jpg","IMG_%d.jpg"]' "$work/photos" $((100000 + i)) $((100000 + i))
  done
  printf '%s' '],"rules":[{"type":"replace","find":"^IMG_(\\d)","replace":"photo-","use_regex":true,"ignore_case":true},'
  printf '%s' '{"type":"number","start":1,"step":1,"digits":6,"prefix":"_","suffix":""},'
  printf '%s' '{"type":"ext_case","mode":"upper"}]}}'
} >"$work/preview_rename.json"
for call in get_config preview_rename; do
  reply=$(curl -s -H "X-Parvex-Token: $token" -H 'Content-Type: application/json' \
    --data-binary "@$work/$call.json" "$url/api/invoke")
  [[ $reply == '{"ok":'* ]] || { echo "$call does not succeed: ${reply:0:300}" >&2; exit 1; }
  echo "$call: request $(wc -c <"$work/$call.json") bytes, reply ${#reply} bytes"
done

# The event-stream clients, each subscribed before the load begins. Browser
# mode serves at most max_streams at once (kMaxEventStreams in
# src/shell/http/serve.cpp) and answers one more with 503 and a text for the
# page to show: of more STREAMS than that, max_streams must open and each of
# the rest must be refused so, with the whole text. A stream's body goes to
# stream_<i>, its status to stream_<i>.status once it has ended.
for ((i = 0; i < streams; i++)); do
  curl -sN -o "$work/stream_$i" -w '%{http_code}' -H "X-Parvex-Token: $token" \
    "$url/api/events" >"$work/stream_$i.status" 2>&1 &
  pids+=($!)
done
open_streams=() refused=0 unexplained=0
for ((i = 0; i < streams; i++)); do
  for ((t = 0; t < 100; t++)); do
    grep -q '^: connected' "$work/stream_$i" 2>/dev/null && break
    kill -0 "${pids[$i]}" 2>/dev/null || break
    sleep 0.05
  done
  if grep -q '^: connected' "$work/stream_$i" 2>/dev/null; then
    open_streams+=("${pids[$i]}")
  elif ! kill -0 "${pids[$i]}" 2>/dev/null && [[ $(cat "$work/stream_$i.status") == 503 ]] &&
    cmp -s "$work/stream_$i" <(printf '%s\n' "$too_many_streams_text"); then
    refused=$((refused + 1))
  else
    unexplained=$((unexplained + 1))
    echo "event stream $i neither opened nor was refused with 503 and its text:" \
      "status $(cat "$work/stream_$i.status"), body $(head -c 300 "$work/stream_$i" 2>/dev/null)" >&2
  fi
done
want_open=$((streams < max_streams ? streams : max_streams))
if ((${#open_streams[@]} != want_open || refused != streams - want_open || unexplained > 0)); then
  echo "event streams: ${#open_streams[@]} open, $refused refused with 503, $unexplained neither;" \
    "wanted $want_open open and $((streams - want_open)) refused" >&2
  exit 1
fi
echo "${#open_streams[@]} event streams open, $refused refused with 503 and its text;" \
  "$connections connections, ${duration} s per run, on 127.0.0.1:$port"

memory() {  # "VmRSS VmHWM" of the server, in KiB
  awk '/^VmRSS:/ {rss = $2} /^VmHWM:/ {hwm = $2} END {print rss, hwm}' "/proc/$server/status"
}
field() { sed -E "s/.* $1=([0-9]+).*/\1/" <<<" $2"; }
ms() { echo "$1 / 1000" | bc -l; }

failures=0
declare -A rss hwm
printf '\n%-6s %-15s %9s %8s %8s %8s %8s %8s %7s %7s\n' round call requests 'req/s' 'p50 ms' \
  'p99 ms' 'max ms' non-2xx not-ok socket
for ((round = 1; round <= rounds; round++)); do
  for call in get_config preview_rename; do
    wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" -s "$here/browser_load.lua" \
      "$url/api/invoke" -- "$work/$call.json" "$token" >"$work/wrk.out" 2>&1
    result=$(grep '^RESULT ' "$work/wrk.out") || { cat "$work/wrk.out" >&2; exit 1; }
    socket=0 no_reply=0
    for kind in connect read write timeout; do socket=$((socket + $(field "$kind" "$result"))); done
    bad=$(($(field non_2xx "$result") + $(field not_ok "$result") + socket))
    # A run that no reply reached has failed too, whatever wrk counted.
    (($(field requests "$result") > 0)) || { bad=$((bad + 1)); no_reply=1; }
    failures=$((failures + bad))
    printf '%-6s %-15s %9d %8d %8.2f %8.2f %8.0f %8d %7d %7d\n' "$round" "$call" \
      "$(field requests "$result")" "$(field rps "$result")" \
      "$(ms "$(field p50_us "$result")")" "$(ms "$(field p99_us "$result")")" \
      "$(ms "$(field max_us "$result")")" \
      "$(field non_2xx "$result")" "$(field not_ok "$result")" "$socket"
    ((socket == 0)) || echo "       socket errors:" $(grep -oE '(connect|read|write|timeout)=[0-9]+' <<<"$result")
    ((no_reply == 0)) || echo "       no request was answered"
  done
  read -r rss[$round] hwm[$round] < <(memory)
  echo "       server memory after round $round: VmRSS ${rss[$round]} KiB, VmHWM ${hwm[$round]} KiB"
done

# Every stream that opened still delivers: a watcher started on an empty
# folder announces a file made there, and each must hear of it.
mkdir "$work/watched"
reply=$(curl -s -H "X-Parvex-Token: $token" -H 'Content-Type: application/json' \
  --data-binary "{\"cmd\":\"start_watcher\",\"args\":{\"directory\":\"$work/watched\",\"recipeName\":\"\"}}" \
  "$url/api/invoke")
[[ $reply == '{"ok":'* ]] || { echo "start_watcher does not succeed: ${reply:0:300}" >&2; exit 1; }
: >"$work/watched/after-the-load.txt"
silent=0
for ((i = 0; i < streams; i++)); do
  grep -q '^: connected' "$work/stream_$i" || continue
  for ((t = 0; t < 100; t++)); do
    grep -q '^data: .*after-the-load\.txt' "$work/stream_$i" && break
    sleep 0.05
  done
  grep -q '^data: .*after-the-load\.txt' "$work/stream_$i" || silent=$((silent + 1))
done

ended=0
for pid in "${open_streams[@]}"; do kill -0 "$pid" 2>/dev/null || ended=$((ended + 1)); done
growth=$((rss[rounds] - rss[rounds - 1]))
echo
echo "failed requests: $failures; event streams ended early: $ended of ${#open_streams[@]}," \
  "silent after the load: $silent; refused: $refused of $streams"
echo "VmRSS growth over round $rounds: $growth KiB (allowed: $rss_slack_kib KiB);" \
  "VmHWM ${hwm[$((rounds - 1))]} -> ${hwm[$rounds]} KiB"
if ((failures == 0 && ended == 0 && silent == 0 && growth <= rss_slack_kib)); then
  echo PASS
else
  echo FAIL
  exit 1
fi
