#include "shell/ipc/ipc.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "shell/host/host.hpp"

namespace parvex_lib::shell {
namespace {

// Standard output is shared by the reply loop and event senders on other
// threads; each line is written whole under this lock.
std::mutex& output_lock() {
  static std::mutex m;
  return m;
}

void write_line(const std::string& line) {
  std::lock_guard lock(output_lock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string reply_line(const json::Value& id, std::string_view member, std::string_view raw_json) {
  json::Writer w;
  w.begin_object();
  w.member("id", id);
  w.key(member);
  w.raw_value(raw_json);
  w.end_object();
  return w.take();
}

std::string error_line(const json::Value& id, std::string_view text) {
  std::string quoted;
  json::append_quoted(quoted, text);
  return reply_line(id, "error", quoted);
}

// The "ok" reply around a command's reply text, built in that text's own
// buffer: a large reply (a preview of many files) is not copied again.
std::string ok_line(const json::Value& id, std::string reply) {
  json::Writer w;
  w.value(id);
  std::string head = R"({"id":)" + w.take() + R"(,"ok":)";
  reply.insert(0, head);
  reply += '}';
  return reply;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The reply line for one request line. When the line is `owned`, it is
// freed once parsed: a large request is not held as text while its command
// works.
std::string answer_line(std::string_view line, commands::Context& ctx, std::string* owned) {
  if (is_blank(line))
    return {};
  const json::Value null_id;
  auto request = json::parse(line);
  if (!request)
    return error_line(null_id, "invalid request: " + request.error().display(line));
  if (owned != nullptr)
    std::string().swap(*owned);
  const json::Value* cmd = request->find("cmd");
  const json::Value* found_id = request->find("id");
  // A request without a command has no id to answer to.
  const json::Value& id = found_id && cmd && cmd->is_string() ? *found_id : null_id;
  auto call = decode_request(*request);
  if (!call)
    return error_line(id, call.error());
  auto reply = commands::dispatch(call->name, std::move(call->args), ctx);
  if (!reply)
    return error_line(id, "command " + call->name + " not found");
  if (!*reply)
    return error_line(id, reply->error());
  return ok_line(id, std::move(**reply));
}

}  // namespace

std::string answer_ipc_line(std::string_view line, commands::Context& ctx) {
  return answer_line(line, ctx, nullptr);
}

int run_ipc(std::istream& in, app::SharedState& state) {
  commands::Context ctx{state, [](std::string_view name, const json::Value& payload) {
                          write_line(event_json(name, payload));
                        }};
  std::string line;
  while (std::getline(in, line)) {
    std::string answer = answer_line(line, ctx, &line);
    // Runs put right at start or by this command come before its reply,
    // as the command's own events do.
    announce_recovered_runs(ctx.events);
    if (!answer.empty())
      write_line(answer);
  }
  return 0;
}

}  // namespace parvex_lib::shell
