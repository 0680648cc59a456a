// Where the real executable keeps its data: --data-dir, PARVEX_DATA_DIR,
// portable mode next to the executable, and the per-user folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;

// The exact text get_config must return for the settings in kSave. It is compared as a whole
// string, so key order and spacing count. kSave leaves out max_width and max_height, and here both
// come back as null.
constexpr const char* kConfig =
    R"({"general":{"theme":"light","language":"en","auto_start":true},"rules":{"rules":[]},)"
    R"("image":{"quality":90,"max_width":null,"max_height":null,"format":"png","strip_exif":false}})";

// Leaves out the two optional size limits on purpose or not, the reply in kConfig must still list
// them; change the two strings together.
constexpr const char* kSave = R"({"id":1,"cmd":"save_config","args":{"config":{"general":)"
                              R"({"theme":"light","language":"en","auto_start":true},)"
                              R"("rules":{"rules":[]},"image":{"quality":90,"format":"png",)"
                              R"("strip_exif":false}}}})";

constexpr const char* kSaved = R"({"id":1,"ok":null})";

// Starts the executable, asks is_portable_mode, saves a config and exits.
// Returns the is_portable_mode reply.
std::string portable_reply_after_save(const std::vector<std::string>& global_args,
                                      const EnvChanges& env, const std::string& exe = "") {
  // The checks below are EXPECT_*, since gtest's ASSERT_* cannot be used in a function that
  // returns a value. After a failed save the reply is therefore still returned, and the caller's
  // own checks run too.
  IpcSession ipc(global_args, env, exe);
  std::string reply = ipc.request(R"({"id":2,"cmd":"is_portable_mode"})");
  EXPECT_EQ(ipc.request(kSave), kSaved);
  EXPECT_EQ(ipc.finish(), 0);
  return reply;
}

// What is put at the marker's path before the executable starts.
enum class Marker { None, RegularFile, Folder, SymlinkToFile };

struct PortableCase {
  const char* name;
  Marker marker;
  bool portable;
};

TEST(DataLocation, PortableModeOnlyWithRegularMarkerFileNextToExecutable) {
  const std::vector<PortableCase> cases = {
      {"no marker", Marker::None, false},
      {"empty regular file", Marker::RegularFile, true},
      {"folder named like the marker", Marker::Folder, false},
      {"symlink to a regular file", Marker::SymlinkToFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New folders for each case: a config written by one case cannot satisfy or spoil the checks
    // of the next.
    TempDir app;
    TempDir xdg;
    fs::path exe = app / "parvex";
    // The marker counts only beside the executable, so a copy is run from the temporary folder and
    // the build's own folder never gets a marker.
    fs::copy_file(parvex_exe(), exe);
    fs::path marker = app / "parvex.portable";
    switch (c.marker) {
      case Marker::None:
        break;
      case Marker::RegularFile:
        write_text(marker, "");
        break;
      case Marker::Folder:
        fs::create_directory(marker);
        break;
      case Marker::SymlinkToFile:
        // The link leads to an existing regular file, so this case differs from the portable one
        // only in being a link. A check that follows links would wrongly accept it.
        write_text(app / "target.txt", "");
        fs::create_symlink(app / "target.txt", marker);
        break;
    }
    std::string reply =
        portable_reply_after_save({}, {{"XDG_DATA_HOME", xdg.path().string()}}, exe.string());
    fs::path portable_file = app / "data" / "config.json";
    fs::path user_file = xdg / "com.kelm.parvex" / "config.json";
    // Both places are checked in each case: the config must be in the chosen one and absent from
    // the other.
    if (c.portable) {
      EXPECT_EQ(reply, R"({"id":2,"ok":true})");
      EXPECT_FALSE(read_text(portable_file).empty());
      EXPECT_FALSE(fs::exists(user_file));
    } else {
      EXPECT_EQ(reply, R"({"id":2,"ok":false})");
      EXPECT_FALSE(fs::exists(app / "data"));
      EXPECT_TRUE(fs::is_regular_file(user_file));
    }
  }
}

TEST(DataLocation, DataDirOptionOverridesPortableFolder) {
  TempDir app;
  TempDir data;
  fs::path exe = app / "parvex";
  fs::copy_file(parvex_exe(), exe);
  // With this marker alone the copy would be portable, as the empty-file case above shows, so only
  // the option can move the config out of app/data.
  write_text(app / "parvex.portable", "");
  IpcSession ipc({"--data-dir", data.path().string()}, {}, exe.string());
  EXPECT_EQ(ipc.request(kSave), kSaved);
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_TRUE(fs::is_regular_file(data / "config.json"));
  EXPECT_FALSE(fs::exists(app / "data"));
}

struct LocationCase {
  const char* name;
  std::vector<std::string> global_args;  // "@" stands for the temporary root
  EnvChanges env;                        // values: "@" prefix stands for the root
  std::string data_dir;                  // relative to the root
};

// Only a leading "@" is replaced: with root /tmp/r, "@/opt" becomes "/tmp/r/opt", while
// "--data-dir" and the empty string pass unchanged.
std::string expand(const std::string& text, const fs::path& root) {
  return text.starts_with("@") ? root.string() + text.substr(1) : text;
}

TEST(DataLocation, DataFolderChoice) {
  // The child's HOME is always the temporary root, so nothing lands in the
  // real home folder.
  const std::vector<LocationCase> cases = {
      {"--data-dir", {"--data-dir", "@/opt"}, {}, "opt"},
      {"PARVEX_DATA_DIR", {}, {{"PARVEX_DATA_DIR", "@/env"}}, "env"},
      {"XDG_DATA_HOME", {}, {{"XDG_DATA_HOME", "@/xdg"}}, "xdg/com.kelm.parvex"},
      {"default under HOME", {}, {{"XDG_DATA_HOME", std::nullopt}}, ".local/share/com.kelm.parvex"},
      {"relative XDG_DATA_HOME ignored",
       {},
       {{"XDG_DATA_HOME", "parvex-relative-xdg-home"}},
       ".local/share/com.kelm.parvex"},
      {"empty XDG_DATA_HOME ignored", {}, {{"XDG_DATA_HOME", ""}}, ".local/share/com.kelm.parvex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    std::vector<std::string> args;
    for (const auto& a : c.global_args)
      args.push_back(expand(a, root.path()));
    // HOME is set before the case's own variables are added. The cases that fall back to the
    // default are then looked for under root/.local/share.
    EnvChanges env{{"HOME", root.path().string()}};
    // A variable without a value stays without one and is not turned into an empty string; the
    // cases test these two separately.
    for (const auto& [name, value] : c.env)
      env[name] = value ? std::optional(expand(*value, root.path())) : std::nullopt;

    EXPECT_EQ(portable_reply_after_save(args, env), R"({"id":2,"ok":false})");
    EXPECT_FALSE(read_text(root / c.data_dir / "config.json").empty());
    EXPECT_TRUE(fs::is_directory(root / c.data_dir / "logs"));

    // A second process with the same arguments and environment must choose the same folder again
    // and read back what the first one saved.
    IpcSession again(args, env);
    EXPECT_EQ(again.request(R"({"id":3,"cmd":"get_config"})"),
              std::string(R"({"id":3,"ok":)") + kConfig + "}");
    EXPECT_EQ(again.finish(), 0);
  }
  // A relative XDG_DATA_HOME must not have been used against the working folder.
  EXPECT_FALSE(fs::exists("parvex-relative-xdg-home"));
  // Cleans up after a failed check, so that a leftover folder does not fail the next run too. With
  // the error code, remove_all reports a file system error there instead of throwing.
  std::error_code ec;
  fs::remove_all("parvex-relative-xdg-home", ec);
}

}  // namespace
}  // namespace parvex_test
