// The ipc and invoke front doors: request lines, replies, argument errors.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

// Both pointers refer to string literals in the tests below, so nothing here owns or frees them.
// The reply is the full expected line, compared as a whole.
struct Exchange {
  const char* request;
  const char* reply;
};

// The whole list runs through one session, so state carries over from one exchange to the next,
// and a process that died on a bad line would fail the exchanges after it. A mismatch prints the
// request and the loop goes on.
void expect_exchanges(const std::vector<Exchange>& exchanges) {
  TempDir data;
  IpcSession ipc({"--data-dir", data.path().string()});
  for (const Exchange& e : exchanges)
    EXPECT_EQ(ipc.request(e.request), e.reply) << e.request;
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(IpcProtocol, BadLinesGetAnErrorAndTheProcessKeepsServing) {
  // The id is echoed once the line parses and has a string "cmd"; before that it is null, even for
  // {"id":2}, where an id was given. Column 25 in the second case is the length of the cut-off
  // line. The last row is a good request, which shows that the errors before it did not end the
  // session, and List_Undo shows that command names are case-sensitive.
  expect_exchanges({
      {"not json", R"({"id":null,"error":"invalid request: expected ident at line 1 column 2"})"},
      {R"({"id":1,"cmd":"list_undo")",
       R"({"id":null,"error":"invalid request: EOF while parsing an object at line 1 column 25"})"},
      {R"({"id":2})", R"({"id":null,"error":"invalid request: expected a string \"cmd\""})"},
      {R"({"id":3,"cmd":7})",
       R"({"id":null,"error":"invalid request: expected a string \"cmd\""})"},
      {R"({"id":4,"cmd":"list_undo","args":[]})",
       R"({"id":4,"error":"invalid request: \"args\" must be a JSON object"})"},
      {R"({"id":5,"cmd":"List_Undo"})", R"({"id":5,"error":"command List_Undo not found"})"},
      {R"({"id":6,"cmd":"list_undo"})", R"({"id":6,"ok":[]})"},
  });
}

TEST(IpcProtocol, EchoesAnyIdAndIgnoresBlankLines) {
  TempDir data;
  IpcSession ipc({"--data-dir", data.path().string()});
  // Blank lines get no reply, so they go out through send; request would wait for an answer to
  // them.
  ipc.send("");
  ipc.send("   ");
  // The id may be any JSON value: this object comes back unchanged, nested list and 2.5 included.
  EXPECT_EQ(ipc.request(R"({"id":{"b":[1,2.5]},"cmd":"clear_undo"})"),
            R"({"id":{"b":[1,2.5]},"ok":null})");
  // Both "id" and "args" may be left out; a missing id is answered as null.
  EXPECT_EQ(ipc.request(R"({"cmd":"is_portable_mode"})"), R"({"id":null,"ok":false})");
  EXPECT_EQ(ipc.request("{\"id\":\"\xe6\x96\x87\",\"cmd\":\"clear_undo\"}\r"),
            "{\"id\":\"\xe6\x96\x87\",\"ok\":null}");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(IpcProtocol, ArgumentErrorsComeBeforeAnyBody) {
  // Each request names a real command but has unusable arguments, so the reply must come from the
  // argument check. A null counts as a wrong type, not as a missing key. When some keys are
  // present, the first absent one is named: with files given, preview_rename asks for rules. In
  // the sixth row the one-element entry fails because a file is a pair of path and name.
  expect_exchanges({
      {R"({"id":1,"cmd":"preview_rename","args":{"files":[]}})",
       R"({"id":1,"error":"command preview_rename missing required key rules"})"},
      {R"({"id":2,"cmd":"undo_operation","args":{"id":5}})",
       R"({"id":2,"error":"invalid args `id` for command `undo_operation`: invalid type: integer `5`, expected a string"})"},
      {R"({"id":3,"cmd":"undo_operation","args":{"id":null}})",
       R"({"id":3,"error":"invalid args `id` for command `undo_operation`: invalid type: null, expected a string"})"},
      {R"({"id":4,"cmd":"scan_folder","args":{"folder":["a"]}})",
       R"({"id":4,"error":"invalid args `folder` for command `scan_folder`: invalid type: sequence, expected a string"})"},
      {R"({"id":5,"cmd":"add_files","args":{"paths":["a",1]}})",
       R"({"id":5,"error":"invalid args `paths` for command `add_files`: invalid type: integer `1`, expected a string"})"},
      {R"({"id":6,"cmd":"execute_rename","args":{"files":[["/a"]],"rules":[]}})",
       R"({"id":6,"error":"invalid args `files` for command `execute_rename`: invalid length 1, expected a tuple of size 2"})"},
      {R"({"id":7,"cmd":"start_watcher","args":{"directory":"/tmp"}})",
       R"({"id":7,"error":"command start_watcher missing required key recipeName"})"},
      {R"({"id":8,"cmd":"save_config","args":{"config":{"general":{}}}})",
       R"({"id":8,"error":"invalid args `config` for command `save_config`: missing field `theme`"})"},
  });
}

TEST(IpcProtocol, UndoCommandsOnAnEmptyHistory) {
  // The second id is a well-formed UUID that matches no record, so it passes the argument check
  // and the error comes from the command itself. The last row shows that a key the command does
  // not know is ignored.
  expect_exchanges({
      {R"({"id":1,"cmd":"list_undo"})", R"({"id":1,"ok":[]})"},
      {R"({"id":2,"cmd":"undo_operation","args":{"id":"00000000-0000-4000-8000-000000000000"}})",
       R"({"id":2,"error":"未找到该操作记录"})"},
      {R"({"id":3,"cmd":"clear_undo","args":{"unused":1}})", R"({"id":3,"ok":null})"},
  });
}

TEST(IpcProtocol, EveryCommandOfTheTableIsAnswered) {
  // Calls with no arguments: each command either runs or names its first
  // missing key; none is unknown to the dispatcher.
  struct Case {
    const char* command;
    const char* first_key;  // nullptr: the command takes no arguments
  };
  // This table is kept by hand: a new command is not covered until it has a row here. Where a
  // command needs several keys, first_key is the one reported when none is given, so the order in
  // which keys are checked matters.
  const std::vector<Case> cases = {
      {"get_config", nullptr},         {"save_config", "config"},
      {"is_portable_mode", nullptr},   {"enable_autostart", nullptr},
      {"disable_autostart", nullptr},  {"is_autostart_enabled", nullptr},
      {"add_files", "paths"},          {"scan_folder", "folder"},
      {"preview_rename", "files"},     {"execute_rename", "files"},
      {"preview_image_ops", "files"},  {"execute_image_ops", "files"},
      {"execute_file_ops", "files"},   {"list_undo", nullptr},
      {"undo_operation", "id"},        {"clear_undo", nullptr},
      {"preview_file_ops", "files"},   {"undo_details", "id"},
      {"save_recipe", "recipe"},       {"delete_recipe", "id"},
      {"list_recipes", nullptr},       {"export_recipe", "recipe"},
      {"import_recipe", "json"},       {"start_watcher", "directory"},
      {"stop_watcher", "id"},          {"list_watchers", nullptr},
      {"export_diagnostics", nullptr},
  };
  TempDir data, config_home;
  // Autostart commands write below XDG_CONFIG_HOME: keep them in the test folder.
  IpcSession ipc({"--data-dir", data.path().string()},
                 {{"XDG_CONFIG_HOME", config_home.path().string()}});
  for (const Case& c : cases) {
    // The "args" key is left out altogether, which must count as an empty object.
    std::string reply = ipc.request(std::string(R"({"id":0,"cmd":")") + c.command + R"("})");
    if (c.first_key != nullptr) {
      EXPECT_EQ(reply, std::string(R"({"id":0,"error":"command )") + c.command +
                           " missing required key " + c.first_key + "\"}")
          << c.command;
    } else {
      // What these commands return can depend on the machine, so a result and an error both pass,
      // as long as the text does not say "not found".
      EXPECT_EQ(reply.find("not found"), std::string::npos) << c.command << ": " << reply;
      // rfind with position 0 can match just at the start, which makes this a prefix test.
      EXPECT_EQ(reply.rfind(R"({"id":0,)", 0), 0u) << c.command << ": " << reply;
    }
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(IpcProtocol, ARunPutRightAtStartIsAnnouncedBeforeTheFirstReply) {
  // What a rename killed in its first phase leaves: a.txt under its
  // temporary name, and the journal, its lock no longer held.
  TempDir data, dir;
  write_text(dir / "__parvex_tmp_a.txt", "a");
  write_text(data / "journal" / "0001.lock", "");
  // Each entry of the plan holds the original, the temporary and the final name, here a.txt,
  // __parvex_tmp_a.txt and b.txt. Recovery must go back to the first, not on to the last. The
  // files have to be in place before the session starts, since recovery runs at start.
  write_text(data / "journal" / "0001.json",
             R"({"operation":"rename","plan":{"files":[[")" + json_escaped(dir.text("a.txt")) +
                 R"(",")" + json_escaped(dir.text("__parvex_tmp_a.txt")) + R"(",")" +
                 json_escaped(dir.text("b.txt")) + R"("]]}})");
  IpcSession ipc({"--data-dir", data.path().string()});
  EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"list_undo"})"), R"({"id":1,"ok":[]})");
  EXPECT_EQ(ipc.read_line(),
            R"({"event":"run-recovered","payload":{"operation":"rename","files":1,"recorded":0,)"
            R"("failures":[],"record_id":null}})");
  EXPECT_EQ(read_text(dir / "a.txt"), "a");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Invoke, PrintsTheReplyOrTheErrorWithTheExitCode) {
  TempDir data;
  std::vector<std::string> base{"--data-dir", data.path().string(), "invoke"};
  auto ok = run_parvex({"--data-dir", data.path().string(), "invoke", "list_undo"});
  EXPECT_EQ(ok.out, "[]\n");
  EXPECT_EQ(ok.exit_code, 0);

  // A failed command leaves standard output empty and puts the bare message, without the JSON
  // wrapping of ipc, on standard error.
  auto failed =
      run_parvex({"--data-dir", data.path().string(), "invoke", "undo_operation", R"({"id":"x"})"});
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "未找到该操作记录\n");
  EXPECT_EQ(failed.exit_code, 1);

  auto unknown = run_parvex({"--data-dir", data.path().string(), "invoke", "nope"});
  EXPECT_EQ(unknown.err, "command nope not found\n");
  EXPECT_EQ(unknown.exit_code, 1);

  auto bad_json = run_parvex({"--data-dir", data.path().string(), "invoke", "list_undo", "{"});
  EXPECT_NE(bad_json.err.find("EOF while parsing an object"), std::string::npos) << bad_json.err;
  EXPECT_NE(bad_json.exit_code, 0);
}

TEST(Invoke, HelpListsEveryCommand) {
  auto help = run_parvex({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // A sample of the names; recipeName is an argument key of start_watcher, so the help must show
  // keys as well as commands.
  for (const char* name : {"get_config", "scan_folder", "execute_image_ops", "start_watcher",
                           "export_diagnostics", "recipeName"}) {
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  }
}

#ifndef _WIN32
// Ctrl+C or SIGTERM end ipc as the end of its input does, while it waits
// for a line: exit code 0 and "Parvex exited" in the log. (Under Wine the
// console event cannot be sent from here.)
TEST(IpcProtocol, StopSignalsEndItCleanly) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TempDir data;
    IpcSession ipc({"--data-dir", data.path().string()}, {{"PARVEX_LOG", "info"}});
    // A full round trip first proves that the process is up and waiting for a line, so the signal
    // cannot hit it while it is still starting.
    EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"list_undo"})"), R"({"id":1,"ok":[]})");
    ipc.send_signal(signal_number);
    // The input stays open here, so the exit must come from the signal and not from the end of
    // input.
    EXPECT_EQ(ipc.wait_with_input_open(), 0);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(data / "logs"))
      log += read_text(entry.path());
    EXPECT_NE(log.find("Parvex exited"), std::string::npos) << log;
  }
}
#endif

}  // namespace
}  // namespace parvex_test
