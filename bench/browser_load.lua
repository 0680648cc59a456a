-- wrk script for bench/browser_load.sh: every connection POSTs one
-- /api/invoke call, over and over, with the run's token, and every reply is
-- checked: a status outside 2xx, or a 2xx whose body is not {"ok":...},
-- counts as a failed request.
--
--   wrk ... -s bench/browser_load.lua http://127.0.0.1:<port>/api/invoke -- <body file> <token>
--
-- done() prints one line "RESULT key=value ..." that the shell script reads.

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  local file = assert(io.open(args[1], "rb"))
  local body = file:read("*a")
  file:close()
  wrk.method = "POST"
  wrk.body = body
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["X-Parvex-Token"] = args[2]
  prepared = wrk.format()
  non_2xx = 0
  not_ok = 0
end

function request()
  return prepared
end

function response(status, headers, body)
  if status < 200 or status > 299 then
    non_2xx = non_2xx + 1
  elseif body:sub(1, 6) ~= '{"ok":' then
    not_ok = not_ok + 1
  end
end

function done(summary, latency, requests)
  local non_2xx_total, not_ok_total = 0, 0
  for _, thread in ipairs(threads) do
    non_2xx_total = non_2xx_total + thread:get("non_2xx")
    not_ok_total = not_ok_total + thread:get("not_ok")
  end
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d rps=%.0f p50_us=%d p99_us=%d max_us=%d non_2xx=%d not_ok=%d " ..
    "connect=%d read=%d write=%d timeout=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), latency.max,
    non_2xx_total, not_ok_total, e.connect, e.read, e.write, e.timeout))
end
