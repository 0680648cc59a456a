// Putting a package in place of the program file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "update/update.hpp"

namespace update = parvex_lib::update;
namespace fs = std::filesystem;
using parvex_test::names_in;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

#ifndef _WIN32
// Permission bits, and replacing a file another program holds open, are
// Linux's; Windows refuses to replace an open file, and installing there
// moves the running program aside first.
TEST(Install, ReplacesTheContentAndKeepsThePermissionBits) {
  for (fs::perms mode : {fs::perms(0755), fs::perms(0700), fs::perms(0750)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir dir;
    fs::path exe = dir / "parvex";
    write_text(exe, "old program");
    fs::permissions(exe, mode);

    ASSERT_TRUE(update::install("new program, version 1.2.0", exe).has_value());
    EXPECT_EQ(read_text(exe), "new program, version 1.2.0");
    EXPECT_EQ(fs::status(exe).permissions(), mode);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"parvex"});  // no temporary left
  }
}

TEST(Install, AnOpenCopyOfTheOldFileKeepsItsContent) {
  // The running program still holds the old file; the rename must not write into it.
  TempDir dir;
  fs::path exe = dir / "parvex";
  write_text(exe, "old program");
  std::ifstream running(exe, std::ios::binary);
  ASSERT_TRUE(update::install("new program", exe).has_value());
  std::string seen(std::istreambuf_iterator<char>(running), {});
  EXPECT_EQ(seen, "old program");
  EXPECT_EQ(read_text(exe), "new program");
}

#endif

TEST(Install, FailsWithoutTouchingAnything) {
  TempDir dir;
  write_text(dir / "parvex", "old program");
  fs::create_directory(dir / "folder");
  if (!parvex_test::make_link(dir / "parvex", dir / "link"))
    GTEST_SKIP() << "no symbolic links on this system";
  struct Case {
    std::string name;
    fs::path target;
    std::string package;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"empty package", dir / "parvex", "", "升级包为空，未安装"},
      {"missing program file", dir / "missing", "new", "安装升级失败 ("},
      {"program file in a missing folder", dir / "nowhere" / "parvex", "new", "安装升级失败 ("},
      {"a folder", dir / "folder", "new", "安装升级失败 ("},
      {"a link", dir / "link", "new", "安装升级失败 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = update::install(c.package, c.target);
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().display().starts_with(c.expected_start))
        << installed.error().display();
    EXPECT_EQ(read_text(dir / "parvex"), "old program");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "link", "parvex"}));
  }
}

}  // namespace
