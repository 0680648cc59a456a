// The XDG autostart entry of Linux; the Run value of Windows is tested
// in unit/platform/windows_test.cpp.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "autostart/autostart.hpp"
#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace autostart = parvex_lib::autostart;
namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// Points XDG_CONFIG_HOME and HOME into a temporary folder for one test and
// puts them back afterwards.
class AutostartTest : public ::testing::Test {
 protected:
  // The old values are read before they are overwritten. The config folder is not created here, so
  // a test can have it made by the tested code or put a file in its place.
  void SetUp() override {
    m_saved_xdg = platform::get_env("XDG_CONFIG_HOME");
    m_saved_home = platform::get_env("HOME");
    set("XDG_CONFIG_HOME", m_dir.text("config"));
    set("HOME", m_dir.text("home"));
  }
  // This also runs after a failed ASSERT, so later tests in the same process get the old values
  // back.
  void TearDown() override {
    set("XDG_CONFIG_HOME", m_saved_xdg);
    set("HOME", m_saved_home);
  }

  // No value means the variable is removed, which is not the same as setting it to an empty text.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      parvex_test::set_env_var(name, value->c_str());
    } else {
      parvex_test::unset_env_var(name);
    }
  }

  fs::path entry() const { return m_dir / "config" / "autostart" / "Parvex.desktop"; }
  const TempDir& dir() const { return m_dir; }

  static std::string exe() { return platform::executable_path()->string(); }

 private:
  TempDir m_dir;
  std::optional<std::string> m_saved_xdg;
  std::optional<std::string> m_saved_home;
};

// `exec_line` is the whole line with its key, so a case can also vary the key or the spaces around
// "=". `more` has to bring its own line ends.
std::string desktop_entry(const std::string& exec_line, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=Parvex\n" + exec_line + "\n" + more;
}

TEST_F(AutostartTest, EnableWritesAnEntryThatRunsThisExecutableQuoted) {
  // The expected Exec line below needs no escapes.
  ASSERT_EQ(exe().find_first_of("\"`$\\% "), std::string::npos) << exe();
  EXPECT_FALSE(autostart::is_autostart_enabled());

  ASSERT_TRUE(autostart::enable_autostart());
  ASSERT_TRUE(autostart::enable_autostart());  // twice leaves the one entry
  EXPECT_EQ(read_text(entry()), desktop_entry("Exec=\"" + exe() + "\"",
                                              "Icon=com.kelm.parvex\nTerminal=false\n"
                                              "X-GNOME-Autostart-enabled=true\n"));
  // A count of one shows that the second call replaced the file and left no helper file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
            1);
  EXPECT_TRUE(autostart::is_autostart_enabled());

  ASSERT_TRUE(autostart::disable_autostart());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart::is_autostart_enabled());
  // Removing an entry that is not there is success.
  EXPECT_TRUE(autostart::disable_autostart());
}

// The program in Exec has to be exactly this executable's path, quoted or bare; arguments after it
// do not matter, but a longer path ending in "-old" is another program. The line counts only in
// the [Desktop Entry] group and under the key Exec, and Hidden=true switches the entry off.
TEST_F(AutostartTest, EnabledOnlyWhenTheEntryRunsThisExecutable) {
  struct Case {
    std::string text;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {desktop_entry("Exec=\"" + exe() + "\""), true},
      {desktop_entry("Exec=" + exe()), true},
      {desktop_entry("Exec = \"" + exe() + "\" --minimized"), true},
      {desktop_entry("Exec=\"" + exe() + "-old\""), false},
      {desktop_entry("Exec=\"/elsewhere/parvex\""), false},
      {desktop_entry("Exec=\"" + exe() + "\"", "Hidden=true\n"), false},
      {desktop_entry("Exec=\"" + exe() + "\"", "Hidden=false\n"), true},
      {desktop_entry("TryExec=\"" + exe() + "\""), false},
      {"[Other Group]\nExec=\"" + exe() + "\"\n[Desktop Entry]\nName=Parvex\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    write_text(entry(), c.text);
    EXPECT_EQ(autostart::is_autostart_enabled(), c.enabled) << c.text;
  }
}

// A relative path in this variable is invalid by the XDG rules, so the entry goes to .config below
// HOME.
TEST_F(AutostartTest, RelativeXdgConfigHomeFallsBackToHome) {
  set("XDG_CONFIG_HOME", "relative/config");
  ASSERT_TRUE(autostart::enable_autostart());
  EXPECT_TRUE(fs::exists(dir() / "home" / ".config" / "autostart" / "Parvex.desktop"));
  EXPECT_TRUE(autostart::is_autostart_enabled());
  EXPECT_FALSE(fs::exists("relative"));
}

// A plain file where a folder is needed gives ENOTDIR, number 20 on Linux. Disabling fails too,
// since this differs from an entry that is merely absent, while the enabled query answers false.
TEST_F(AutostartTest, FailuresAreMessagesWithTheSystemText) {
  write_text(dir() / "config", "a file where the folder should be");
  auto enabled = autostart::enable_autostart();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().kind(), parvex_lib::ErrorKind::Message);
  EXPECT_EQ(enabled.error().display(), "Not a directory (os error 20)");

  auto disabled = autostart::disable_autostart();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().display(), "Not a directory (os error 20)");
  EXPECT_FALSE(autostart::is_autostart_enabled());
}

}  // namespace

#endif  // _WIN32
