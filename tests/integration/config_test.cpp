// Settings through the real executable: loading config.json at start-up,
// get_config and save_config over `parvex ipc`.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;

// The text `get_config` replies with when nothing was loaded or saved. Replies are compared as
// strings, so the order of the members and the missing spaces count as much as the values.
constexpr const char* kDefaults =
    R"({"general":{"theme":"dark","language":"zh-CN","auto_start":false},"rules":{"rules":[]},)"
    R"("image":{"quality":85,"max_width":null,"max_height":null,"format":"jpeg","strip_exif":true}})";

// A valid record in which every value differs from the defaults, so that a
// partial fall-back shows.
constexpr const char* kCustomCompact =
    R"({"general":{"theme":"light","language":"en","auto_start":true},)"
    R"("rules":{"rules":[{"rule_type":"x","params":{"b":1},"enabled":true}]},)"
    R"("image":{"quality":90,"max_width":800,"max_height":600,"format":"png","strip_exif":false}})";

// `result` goes in as it stands and must be JSON already: `null` for a save, a whole record for
// `get_config`.
std::string ok_reply(int id, const std::string& result) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":)" + result + "}";
}

// `text` is put between quotes without escaping, so it must hold no quotes or backslashes. The
// backquotes in the argument errors are fine.
std::string error_reply(int id, const std::string& text) {
  return R"({"id":)" + std::to_string(id) + R"(,"error":")" + text + "\"}";
}

std::string get_config_request(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_config"})";
}

// `config` is inserted unchanged, so tests can send incomplete records or members in an unusual
// order.
std::string save_config_request(int id, const std::string& config) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"save_config","args":{"config":)" + config +
         "}}";
}

// get_config from a fresh process started on `data_dir`.
std::string config_after_start(const fs::path& data_dir) {
  // The file is read at start-up, so a new process is the way to see what is really on disk and
  // not what an earlier one had in memory.
  IpcSession ipc({"--data-dir", data_dir.string()});
  std::string reply = ipc.request(get_config_request(1));
  EXPECT_EQ(ipc.finish(), 0);
  return reply;
}

TEST(ConfigStartup, WithoutFileGetConfigReturnsDefaultsAndCreatesNoFile) {
  TempDir dir;
  EXPECT_EQ(config_after_start(dir.path()), ok_reply(1, kDefaults));
  // Falling back to the defaults does not write them: the file appears with the first save.
  EXPECT_FALSE(fs::exists(dir / "config.json"));
}

// `file` is written byte for byte, line breaks and indentation included, whereas `expected` is the
// compact form with its fixed member order.
struct LoadCase {
  const char* name;
  std::string file;
  std::string expected;  // compact get_config result
};

TEST(ConfigStartup, ValidFileIsLoaded) {
  // The largest accepted number is 4294967295, or 2^32 - 1, and 0 passes as a quality. Format and
  // language are taken as plain strings: `gif` and `de` come back as they were given.
  const std::vector<LoadCase> cases = {
      {"all members",
       R"({"general":{"theme":"light","language":"en","auto_start":true},
           "rules":{"rules":[{"rule_type":"x","params":{"b":1},"enabled":true}]},
           "image":{"quality":90,"max_width":800,"max_height":600,"format":"png",
                    "strip_exif":false}})",
       kCustomCompact},
      {"absent max sizes are null",
       R"({"general":{"theme":"t","language":"de","auto_start":false},"rules":{"rules":[]},
           "image":{"quality":0,"format":"webp","strip_exif":true}})",
       R"({"general":{"theme":"t","language":"de","auto_start":false},"rules":{"rules":[]},)"
       R"("image":{"quality":0,"max_width":null,"max_height":null,"format":"webp","strip_exif":true}})"},
      {"unknown members skipped everywhere",
       R"({"version":3,"general":{"extra":[1,2],"theme":"light","language":"en","auto_start":true},
           "rules":{"rules":[{"rule_type":"x","note":{"deep":true},"params":{"b":1},"enabled":true}],
                    "more":null},
           "image":{"quality":90,"max_width":800,"max_height":600,"format":"png","strip_exif":false,
                    "dpi":72.5},"trailing":"x"})",
       kCustomCompact},
      {"u32 limits and members in another order",
       R"({"image":{"strip_exif":true,"format":"gif","max_height":4294967295,"max_width":null,
                    "quality":4294967295},
           "rules":{"rules":[{"enabled":false,"params":null,"rule_type":"y"}]},
           "general":{"auto_start":false,"language":"fr","theme":"dark"}})",
       R"({"general":{"theme":"dark","language":"fr","auto_start":false},)"
       R"("rules":{"rules":[{"rule_type":"y","params":null,"enabled":false}]},)"
       R"("image":{"quality":4294967295,"max_width":null,"max_height":4294967295,"format":"gif",)"
       R"("strip_exif":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "config.json", c.file);
    EXPECT_EQ(config_after_start(dir.path()), ok_reply(1, c.expected));
    // Loading leaves the file alone, even when it holds unknown members or a different order.
    // Those would be lost if start-up wrote the record back.
    EXPECT_EQ(read_text(dir / "config.json"), c.file);
  }
}

// Each file is the valid custom record with one fault; the whole record,
// including its correct sections, must fall back to the defaults.
TEST(ConfigStartup, InvalidFileFallsBackToDefaultsAndStaysUntouched) {
  // The three sections are valid by themselves. The cases join them and damage or drop one part,
  // so the fallback can be put down to that single fault.
  const std::string general = R"("general":{"theme":"light","language":"en","auto_start":true})";
  const std::string rules =
      R"("rules":{"rules":[{"rule_type":"x","params":{"b":1},"enabled":true}]})";
  const std::string image =
      R"("image":{"quality":90,"max_width":800,"max_height":600,"format":"png","strip_exif":false})";
  // Some of these are close calls: the repeated `general` is identical to the first and still
  // refused, 85.0 is refused although its value is whole, and 4294967296 is one above the 32-bit
  // limit. Image sections without the maximum sizes are not a second fault, since those may be
  // absent.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"duplicate top-level member",
       "{" + general + "," + rules + "," + image + "," + general + "}"},
      {"duplicate inner member",
       R"({"general":{"theme":"light","theme":"dark","language":"en","auto_start":true},)" + rules +
           "," + image + "}"},
      {"string for auto_start",
       R"({"general":{"theme":"light","language":"en","auto_start":"true"},)" + rules + "," +
           image + "}"},
      {"negative quality", "{" + general + "," + rules +
                               R"(,"image":{"quality":-1,"format":"png","strip_exif":false}})"},
      {"fractional-looking quality",
       "{" + general + "," + rules +
           R"(,"image":{"quality":85.0,"format":"png","strip_exif":false}})"},
      {"max_width beyond u32",
       "{" + general + "," + rules +
           R"(,"image":{"quality":90,"max_width":4294967296,"format":"png","strip_exif":false}})"},
      {"missing section", "{" + general + "," + rules + "}"},
      {"missing inner member",
       R"({"general":{"theme":"light","language":"en"},)" + rules + "," + image + "}"},
      {"rule without enabled",
       "{" + general + R"(,"rules":{"rules":[{"rule_type":"x","params":1}]},)" + image + "}"},
      {"rule_type not a string",
       "{" + general + R"(,"rules":{"rules":[{"rule_type":7,"params":1,"enabled":true}]},)" +
           image + "}"},
      {"trailing comma", "{" + general + "," + rules + "," + image + ",}"},
      {"empty object", "{}"},
      {"not an object", "[]"},
      {"empty file", ""},
      {"invalid UTF-8", R"({"general":{"theme":"l)" + std::string("\xff\xfe") +
                            R"(","language":"en","auto_start":true},)" + rules + "," + image + "}"},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_text(dir / "config.json", file);
    // The intact sections hold values unlike the defaults, so keeping even one of them would show
    // in this comparison.
    EXPECT_EQ(config_after_start(dir.path()), ok_reply(1, kDefaults));
    // The faulty file is neither repaired nor replaced, so its owner can still mend it by hand.
    EXPECT_EQ(read_text(dir / "config.json"), file);
  }
}

TEST(ConfigStartup, FileIsReadOnlyAtStartup) {
  TempDir dir;
  write_text(dir / "config.json", R"({"general":{"theme":"light","language":"en","auto_start":true},
    "rules":{"rules":[{"rule_type":"x","params":{"b":1},"enabled":true}]},
    "image":{"quality":90,"max_width":800,"max_height":600,"format":"png","strip_exif":false}})");
  // The session has to start after the file is written, as nothing reads it later on.
  IpcSession ipc({"--data-dir", dir.path().string()});
  EXPECT_EQ(ipc.request(get_config_request(1)), ok_reply(1, kCustomCompact));
  // With the file gone, the second reply can come only from memory.
  fs::remove(dir / "config.json");
  EXPECT_EQ(ipc.request(get_config_request(2)), ok_reply(2, kCustomCompact));
  EXPECT_EQ(ipc.finish(), 0);
}

// One save seen three ways: what is sent, the exact bytes on disk, and what comes back. `config`
// and `reloaded` differ where the program fills in nulls or changes the order.
struct SaveLayoutCase {
  const char* name;
  std::string config;
  std::string file;
  std::string reloaded;  // compact get_config result after a restart
};

TEST(ConfigSave, WritesIndentedFileThatReloads) {
  // The two layouts fix the details: two spaces per level, an empty list kept on one line as `[]`,
  // absent sizes written as null, 1.0 keeping its fraction, and no newline after the last brace.
  // Settings keep a fixed member order, whereas the keys inside `params` are sorted, so `b`, `a`
  // becomes `a`, `b`.
  const std::vector<SaveLayoutCase> cases = {
      {"rule with unsorted params, absent max sizes",
       R"({"general":{"theme":"light","language":"en","auto_start":true},)"
       R"("rules":{"rules":[{"rule_type":"x","params":{"b":1,"a":[1.0]},"enabled":true}]},)"
       R"("image":{"quality":90,"format":"png","strip_exif":false}})",
       "{\n"
       "  \"general\": {\n"
       "    \"theme\": \"light\",\n"
       "    \"language\": \"en\",\n"
       "    \"auto_start\": true\n"
       "  },\n"
       "  \"rules\": {\n"
       "    \"rules\": [\n"
       "      {\n"
       "        \"rule_type\": \"x\",\n"
       "        \"params\": {\n"
       "          \"a\": [\n"
       "            1.0\n"
       "          ],\n"
       "          \"b\": 1\n"
       "        },\n"
       "        \"enabled\": true\n"
       "      }\n"
       "    ]\n"
       "  },\n"
       "  \"image\": {\n"
       "    \"quality\": 90,\n"
       "    \"max_width\": null,\n"
       "    \"max_height\": null,\n"
       "    \"format\": \"png\",\n"
       "    \"strip_exif\": false\n"
       "  }\n"
       "}",
       R"({"general":{"theme":"light","language":"en","auto_start":true},)"
       R"("rules":{"rules":[{"rule_type":"x","params":{"a":[1.0],"b":1},"enabled":true}]},)"
       R"("image":{"quality":90,"max_width":null,"max_height":null,"format":"png","strip_exif":false}})"},
      {"no rules, max sizes given, members in another order",
       R"({"image":{"strip_exif":true,"format":"jpeg","max_height":2,"max_width":1,"quality":0},)"
       R"("rules":{"rules":[]},"general":{"auto_start":false,"language":"zh-CN","theme":"dark"}})",
       "{\n"
       "  \"general\": {\n"
       "    \"theme\": \"dark\",\n"
       "    \"language\": \"zh-CN\",\n"
       "    \"auto_start\": false\n"
       "  },\n"
       "  \"rules\": {\n"
       "    \"rules\": []\n"
       "  },\n"
       "  \"image\": {\n"
       "    \"quality\": 0,\n"
       "    \"max_width\": 1,\n"
       "    \"max_height\": 2,\n"
       "    \"format\": \"jpeg\",\n"
       "    \"strip_exif\": true\n"
       "  }\n"
       "}",
       R"({"general":{"theme":"dark","language":"zh-CN","auto_start":false},"rules":{"rules":[]},)"
       R"("image":{"quality":0,"max_width":1,"max_height":2,"format":"jpeg","strip_exif":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      // The inner block ends this process before the file is checked and a second process is
      // started on the same folder.
      IpcSession ipc({"--data-dir", dir.path().string()});
      EXPECT_EQ(ipc.request(save_config_request(1, c.config)), ok_reply(1, "null"));
      // The running process already answers in the final form, with nulls filled in and keys
      // sorted, so callers see the same record before and after a restart.
      EXPECT_EQ(ipc.request(get_config_request(2)), ok_reply(2, c.reloaded));
      EXPECT_EQ(ipc.finish(), 0);
    }
    EXPECT_EQ(read_text(dir / "config.json"), c.file);
    // Closes the circle: the file just written must be one that the strict loader accepts.
    EXPECT_EQ(config_after_start(dir.path()), ok_reply(1, c.reloaded));
  }
}

TEST(ConfigSave, ParamsOfAnyJsonTypeRoundTrip) {
  // {sent params, params as get_config returns them (object keys sorted)}
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"z":"last","a":"first"})", R"({"a":"first","z":"last"})"},
      {R"([3,"two",1.5,false])", R"([3,"two",1.5,false])"},
      {R"("plain text \"quoted\" \u00e9")", "\"plain text \\\"quoted\\\" \u00e9\""},
      {"-12", "-12"},
      {"2.5", "2.5"},
      {"null", "null"},
      {"true", "true"},
      {"{}", "{}"},
      {R"({"outer":{"y":[{"b":null,"a":[]}],"x":{}},"list":[[1],[{"k":0}]]})",
       R"({"list":[[1],[{"k":0}]],"outer":{"x":{},"y":[{"a":[],"b":null}]}})"},
  };
  for (const auto& [sent, stored] : cases) {
    SCOPED_TRACE(sent);
    // Builds both the record sent and the one expected, so the two can differ in `params` alone.
    // The other members are already in the order and form of a reply.
    auto config = [](const std::string& params) {
      return R"({"general":{"theme":"dark","language":"en","auto_start":false},)"
             R"("rules":{"rules":[{"rule_type":"r","params":)" +
             params +
             R"(,"enabled":true}]},)"
             R"("image":{"quality":85,"max_width":null,"max_height":null,"format":"jpeg",)"
             R"("strip_exif":true}})";
    };
    TempDir dir;
    {
      IpcSession ipc({"--data-dir", dir.path().string()});
      EXPECT_EQ(ipc.request(save_config_request(1, config(sent))), ok_reply(1, "null"));
      // The save has been answered and the process has ended before the next one reads the file.
      EXPECT_EQ(ipc.finish(), 0);
    }
    EXPECT_EQ(config_after_start(dir.path()), ok_reply(1, config(stored)));
  }
}

TEST(ConfigSave, BadArgumentsAreRejectedAndNothingIsWritten) {
  // An unrelated key does not stand in for `config`, so the first two cases give the same text.
  // The other two name the missing field, whether it is a whole section or a member inside one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "command save_config missing required key config"},
      {R"({"settings":{}})", "command save_config missing required key config"},
      {R"({"config":{"general":{"theme":"light","language":"en","auto_start":true},)"
       R"("rules":{"rules":[]}}})",
       "invalid args `config` for command `save_config`: missing field `image`"},
      {R"({"config":{"general":{"theme":"light","language":"en"},"rules":{"rules":[]},)"
       R"("image":{"quality":90,"format":"png","strip_exif":false}}})",
       "invalid args `config` for command `save_config`: missing field `auto_start`"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args);
    TempDir dir;
    IpcSession ipc({"--data-dir", dir.path().string()});
    EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"save_config","args":)" + args + "}"),
              error_reply(1, error));
    // Asked in the same session, so this shows that a refused record did not reach the settings in
    // memory either.
    EXPECT_EQ(ipc.request(get_config_request(2)), ok_reply(2, kDefaults));
    EXPECT_EQ(ipc.finish(), 0);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
  }
}

TEST(ConfigSave, ExtraArgumentNextToConfigIsIgnored) {
  TempDir dir;
  IpcSession ipc({"--data-dir", dir.path().string()});
  // The extra key changes nothing: despite `dry_run` the settings are saved for real, as the
  // checks below confirm.
  EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"save_config","args":{"dry_run":true,"config":)" +
                        std::string(kCustomCompact) + "}}"),
            ok_reply(1, "null"));
  EXPECT_EQ(ipc.request(get_config_request(2)), ok_reply(2, kCustomCompact));
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "config.json"));
}

TEST(ConfigSave, RecreatesMissingDataFolder) {
  TempDir root;
  // Two levels that do not exist yet, so both the start and the later save have to create more
  // than one folder.
  fs::path data = root / "profiles" / "main";
  IpcSession ipc({"--data-dir", data.string()});
  EXPECT_EQ(ipc.request(get_config_request(1)), ok_reply(1, kDefaults));
  // Start-up made the folder for its logs; take it away again.
  fs::remove_all(root / "profiles");
  // Nothing restarts in between: the save itself has to bring the folder back.
  EXPECT_EQ(ipc.request(save_config_request(2, kCustomCompact)), ok_reply(2, "null"));
  EXPECT_EQ(ipc.finish(), 0);
  // The folder holds the settings alone. The save created what it needed, and the log folder made
  // at start-up did not return with it.
  EXPECT_EQ(names_in(data), std::set<std::string>{"config.json"});
  EXPECT_EQ(config_after_start(data), ok_reply(1, kCustomCompact));
}

// Tests run as root, so only a regular file in the way of the folder
// reliably stops the write.
TEST(ConfigSave, FailedWriteReportsSystemErrorAndKeepsLiveSettings) {
  // Differs in its values from the defaults and from the record on disk, so the later reply tells
  // which of the three is live.
  const std::string replacement =
      R"({"general":{"theme":"blue","language":"ja","auto_start":false},"rules":{"rules":[]},)"
      R"("image":{"quality":1,"max_width":null,"max_height":null,"format":"bmp","strip_exif":true}})";
  TempDir root;
  fs::path data = root / "parent" / "data";
  write_text(data / "config.json", kCustomCompact);
  IpcSession ipc({"--data-dir", data.string()});
  EXPECT_EQ(ipc.request(get_config_request(1)), ok_reply(1, kCustomCompact));
  // The folder is replaced by a file of the same name, so the path to `config.json` now leads
  // through a regular file. Creating the folder again cannot succeed, and the system reports error
  // 20.
  fs::remove_all(root / "parent");
  write_text(root / "parent", "in the way");
  EXPECT_EQ(ipc.request(save_config_request(2, replacement)),
            error_reply(2, "Not a directory (os error 20)"));
  // The old record still answers, so a save takes effect in memory only if the write succeeds.
  // Otherwise the settings in use would differ from what the user was told.
  EXPECT_EQ(ipc.request(get_config_request(3)), ok_reply(3, kCustomCompact));
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_EQ(read_text(root / "parent"), "in the way");
}

TEST(ConfigSave, ReplacingFileLeavesNoTemporaryFileBehind) {
  TempDir dir;
  // A file is there from the start, so both saves replace an existing one. The second returns to
  // the defaults, which shows that a later save wins over an earlier one.
  write_text(dir / "config.json", kDefaults);
  IpcSession ipc({"--data-dir", dir.path().string()});
  EXPECT_EQ(ipc.request(save_config_request(1, kCustomCompact)), ok_reply(1, "null"));
  EXPECT_EQ(ipc.request(save_config_request(2, kDefaults)), ok_reply(2, "null"));
  EXPECT_EQ(ipc.request(get_config_request(3)), ok_reply(3, kDefaults));
  EXPECT_EQ(ipc.finish(), 0);
  // The exact set of names would reveal a leftover temporary file under whatever name; `logs` is
  // there from start-up.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.json", "logs"}));
  EXPECT_EQ(config_after_start(dir.path()), ok_reply(1, kDefaults));
}

}  // namespace
}  // namespace parvex_test
