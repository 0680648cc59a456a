// `parvex --help` lists each command's argument keys; the dispatcher must
// check exactly those keys, in that order.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

struct HelpEntry {
  std::string command;
  std::vector<std::string> keys;
};

// The lines after "Commands and their argument keys:":
// `  name   "key" "key"`, or `  name   —` for none.
std::vector<HelpEntry> commands_in_help(const std::string& help) {
  std::vector<HelpEntry> entries;
  std::istringstream lines(help.substr(help.find("Commands and their argument keys:\n")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("  ")) {
    std::istringstream words(line);
    HelpEntry entry;
    words >> entry.command;
    for (std::string word; words >> word;)
      if (word.size() > 2 && word.front() == '"')
        entry.keys.push_back(word.substr(1, word.size() - 2));
    entries.push_back(std::move(entry));
  }
  return entries;
}

TEST(HelpKeys, EachCommandChecksTheKeysItsHelpLists) {
  TempDir data;
  auto help = run_parvex({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  std::vector<HelpEntry> entries = commands_in_help(help.out);
  ASSERT_EQ(entries.size(), 29u) << help.out;

  // A value each key accepts, for the keys that come before another one.
  const std::map<std::string, std::string> accepted = {
      {"files", "[]"}, {"path", R"("x")"}, {"directory", R"("x")"}};
  IpcSession ipc({"--data-dir", data.path().string()});
  for (const HelpEntry& entry : entries) {
    // With the keys before key i given, the call names key i as missing:
    // the body never runs, so commands with keys leave nothing behind.
    std::string given;
    for (const std::string& key : entry.keys) {
      std::string request = R"({"id":0,"cmd":")" + entry.command + R"(","args":{)" + given + "}}";
      EXPECT_EQ(ipc.request(request), R"({"id":0,"error":"command )" + entry.command +
                                          " missing required key " + key + "\"}")
          << request;
      ASSERT_TRUE(accepted.contains(key) || &key == &entry.keys.back())
          << "no accepted value for key " << key << " of " << entry.command;
      if (&key != &entry.keys.back())
        given += (given.empty() ? "" : ",") + ("\"" + key + "\":" + accepted.at(key));
    }
  }
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace parvex_test
