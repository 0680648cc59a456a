// Start with the system through the real executable, against a temporary
// XDG_CONFIG_HOME: the entry's Exec line runs the quoted path of whichever
// executable enabled it.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;

// One command through `parvex invoke`; stdout, or "error: " and stderr.
std::string invoke(const TempDir& dir, const std::string& command, const std::string& exe = "") {
  RunResult r = run_parvex({"--data-dir", dir.text("data"), "invoke", command},
                           {{"XDG_CONFIG_HOME", dir.text("config")}}, "", exe);
  // Standard output keeps its final newline, which is why the expected texts end in one.
  return r.exit_code == 0 ? r.out : "error: " + r.err;
}

#ifndef _WIN32
fs::path entry_of(const TempDir& dir) {
  return dir / "config" / "autostart" / "Parvex.desktop";
}

// The Exec line of the entry.
std::string exec_line(const TempDir& dir) {
  std::string text = read_text(entry_of(dir));
  // The newline in front ties the match to the start of a line, so a key that merely ends in
  // `Exec` does not count. The result leaves out the newlines on both sides.
  auto at = text.find("\nExec=");
  if (at == std::string::npos)
    return {};
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(AutostartCommands, EnableCheckDisable) {
  TempDir dir;
  // None of these characters may occur in the path of the executable under test, because the
  // expected line below is built by plain quoting without any escaping.
  ASSERT_EQ(parvex_exe().find_first_of("\"`$\\% "), std::string::npos) << parvex_exe();
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "false\n");
  EXPECT_EQ(invoke(dir, "enable_autostart"), "null\n");
  EXPECT_EQ(exec_line(dir), "Exec=\"" + fs::canonical(parvex_exe()).string() + "\"");
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "true\n");
  EXPECT_EQ(invoke(dir, "disable_autostart"), "null\n");
  EXPECT_FALSE(fs::exists(entry_of(dir)));
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "false\n");
  // Disabling again when the entry is already gone succeeds just the same.
  EXPECT_EQ(invoke(dir, "disable_autostart"), "null\n");
}

TEST(AutostartCommands, PathWithSpecialCharactersIsQuotedAndEscaped) {
  TempDir dir;
  ASSERT_EQ(dir.path().string().find_first_of("\"`$\\% "), std::string::npos);
  // Traced through both steps, `"` becomes `\"` and then `\\"`, and the single backslash becomes
  // two and then four. The `%` is merely doubled, and the space and the apostrophe stay as they
  // are.
  const fs::path folder = dir / "My Apps" / "it's \"100%\" $HOME\\x";
  fs::create_directories(folder);
  const fs::path moved = folder / "parvex";
  // The entry names the executable that enabled it, so a real copy has to run from the awkward
  // path.
  fs::copy_file(parvex_exe(), moved);

  EXPECT_EQ(invoke(dir, "enable_autostart", moved.string()), "null\n");
  // Quoting escapes `"`, `$` and `\` and doubles `%`; the value's own
  // escaping then doubles every backslash.
  EXPECT_EQ(exec_line(dir), "Exec=\"" + dir.path().string() +
                                "/My Apps/it's \\\\\"100%%\\\\\" \\\\$HOME\\\\\\\\x/parvex\"");
  EXPECT_EQ(invoke(dir, "is_autostart_enabled", moved.string()), "true\n");
  // Enabled means enabled for the asking executable: an entry that points at the copy does not
  // count for the original.
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "false\n");

  // Enabling from the other place takes the entry over.
  EXPECT_EQ(invoke(dir, "enable_autostart"), "null\n");
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "true\n");
  EXPECT_EQ(invoke(dir, "is_autostart_enabled", moved.string()), "false\n");
}

TEST(AutostartCommands, FailureIsTheSystemTextWithoutPrefix) {
  TempDir dir;
  // With a regular file in place of the config folder, no path below it can be reached, which is
  // system error 20.
  write_text(dir / "config", "a file where the folder should be");
  IpcSession ipc({"--data-dir", dir.text("data")}, {{"XDG_CONFIG_HOME", dir.text("config")}});
  EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"enable_autostart"})"),
            R"x({"id":1,"error":"Not a directory (os error 20)"})x");
  EXPECT_EQ(ipc.request(R"({"id":2,"cmd":"disable_autostart"})"),
            R"x({"id":2,"error":"Not a directory (os error 20)"})x");
  // The check answers false where enabling and disabling report the error.
  EXPECT_EQ(ipc.request(R"({"id":3,"cmd":"is_autostart_enabled"})"), R"({"id":3,"ok":false})");
  EXPECT_EQ(ipc.finish(), 0);
}

#else

// The Run value as the registry holds it; empty when there is none.
std::wstring run_value() {
  wchar_t data[1024];
  DWORD size = sizeof data;
  // The size is given in bytes, not characters. A missing value, one of another type or one too
  // long for the buffer gives an empty result.
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"Parvex", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return {};
  return data;
}

TEST(AutostartCommands, WindowsWritesReadsAndRemovesTheRunValue) {
  TempDir dir;
  // The Run value belongs to the user's registry and not to the temporary folder, so an entry left
  // from before has to go first. ASSERT stops the test if that fails.
  ASSERT_EQ(invoke(dir, "disable_autostart"), "null\n");
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "false\n");

  ASSERT_EQ(invoke(dir, "enable_autostart"), "null\n");
  // The entry is expected with backslashes, whatever separators the test's own path uses.
  const std::wstring exe = fs::path(parvex_exe()).make_preferred().native();
  EXPECT_EQ(run_value(), L"\"" + exe + L"\"");
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "true\n");

  ASSERT_EQ(invoke(dir, "disable_autostart"), "null\n");
  EXPECT_EQ(run_value(), L"");
  EXPECT_EQ(invoke(dir, "is_autostart_enabled"), "false\n");
}

#endif

}  // namespace
}  // namespace parvex_test
