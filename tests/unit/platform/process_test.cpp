// What the platform layer tells about the running process and its user:
// the executable, the data folder, the environment, the processors and the
// system's random source.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/env.hpp"

namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;

namespace {

void unset_env(const char* name) {
  parvex_test::unset_env_var(name);
}

// Puts back the value a variable had (or its absence) when the object goes.
class EnvRestorer {
 public:
  explicit EnvRestorer(const char* name) : m_name(name), m_old(platform::get_env(name)) {}
  EnvRestorer(const EnvRestorer&) = delete;
  EnvRestorer& operator=(const EnvRestorer&) = delete;
  ~EnvRestorer() {
    if (m_old)
      (void)platform::set_env(m_name, *m_old);
    else
      unset_env(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Whether a child process started now sees `name` with the value `value`.
bool child_sees(const char* name, const std::string& value) {
#ifdef _WIN32
  const std::string command =
      std::string("if \"%") + name + "%\"==\"" + value + "\" (exit 0) else (exit 1)";
#else
  const std::string command = std::string("test \"$") + name + "\" = '" + value + "'";
#endif
  return std::system(command.c_str()) == 0;
}

TEST(PlatformEnvironment, SetValuesAreReadBackAndReachChildren) {
  const char* name = "PARVEX_PLATFORM_CONTRACT_VALUE";
  EnvRestorer restore(name);
  unset_env(name);
  EXPECT_EQ(platform::get_env(name), std::nullopt);

  ASSERT_TRUE(platform::set_env(name, "值 ✓ with spaces").has_value());
  EXPECT_EQ(platform::get_env(name), "值 ✓ with spaces");

  // Setting again replaces the value, for this process and its children.
  ASSERT_TRUE(platform::set_env(name, "second value").has_value());
  EXPECT_EQ(platform::get_env(name), "second value");
  EXPECT_TRUE(child_sees(name, "second value"));
  EXPECT_FALSE(child_sees(name, "first value"));
}

TEST(PlatformLocations, TheExecutableIsThisTestProgram) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute()) << *exe;
  EXPECT_TRUE(fs::is_regular_file(*exe)) << *exe;
  EXPECT_EQ(exe->stem(), "parvex_unit_tests");
}

TEST(PlatformLocations, TheUserDataRootIsAnAbsoluteFolder) {
  auto root = platform::user_data_root();
  ASSERT_TRUE(root.has_value()) << root.error().display();
  EXPECT_TRUE(root->is_absolute()) << *root;
}

#ifdef __linux__
// Linux: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
TEST(PlatformLocations, LinuxUserDataRootFollowsTheXdgRules) {
  struct Case {
    const char* label;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<fs::path> expected;  // nullopt: it fails
  };
  const std::vector<Case> cases = {
      {"absolute XDG_DATA_HOME", "/srv/data", "/home/ann", fs::path("/srv/data")},
      {"relative XDG_DATA_HOME is ignored", "relative/data", "/home/ann",
       fs::path("/home/ann/.local/share")},
      {"empty XDG_DATA_HOME", "", "/home/ann", fs::path("/home/ann/.local/share")},
      {"no XDG_DATA_HOME", std::nullopt, "/home/ann", fs::path("/home/ann/.local/share")},
      {"no XDG_DATA_HOME and no HOME", std::nullopt, std::nullopt, std::nullopt},
  };
  EnvRestorer restore_xdg("XDG_DATA_HOME");
  EnvRestorer restore_home("HOME");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto set = [](const char* name, const std::optional<std::string>& value) {
      if (value) {
        ASSERT_TRUE(platform::set_env(name, *value).has_value());
      } else {
        unset_env(name);
      }
    };
    set("XDG_DATA_HOME", c.xdg_data_home);
    set("HOME", c.home);

    auto root = platform::user_data_root();
    if (c.expected) {
      ASSERT_TRUE(root.has_value()) << root.error().display();
      EXPECT_EQ(*root, *c.expected);
    } else {
      EXPECT_FALSE(root.has_value());
    }
  }
}
#endif

TEST(PlatformProcessors, AtLeastOneAndNoMoreThanTheMachineHas) {
  auto count = platform::logical_processors();
  ASSERT_TRUE(count.has_value());
  EXPECT_GE(*count, 1u);
  if (unsigned machine = std::thread::hardware_concurrency(); machine != 0) {
    EXPECT_LE(*count, machine);
  }
}

TEST(PlatformRandomBytes, FillsTheWholeBufferWithFreshBytes) {
  std::array<unsigned char, 32> first{};
  std::array<unsigned char, 32> second{};
  platform::random_bytes(first);
  platform::random_bytes(second);
  EXPECT_NE(first, second);
  const std::array<unsigned char, 32> zeros{};
  EXPECT_NE(first, zeros);
  EXPECT_NE(second, zeros);

  // Every byte is written: a zero byte comes about once in 256.
  std::vector<unsigned char> large(65'536, 0);
  platform::random_bytes(large);
  const auto zero_count = std::count(large.begin(), large.end(), 0);
  EXPECT_LT(zero_count, 512) << "expected about 256 zero bytes";
  EXPECT_NE(std::count(large.end() - 64, large.end(), 0), 64);

  platform::random_bytes(std::span<unsigned char>());  // nothing to fill is fine
}

}  // namespace
