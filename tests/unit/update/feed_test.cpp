// Version comparison, reading the feed, and the build's settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/env.hpp"
#include "unit/update/update_fixtures.hpp"
#include "update/update.hpp"

namespace update = parvex_lib::update;
namespace platform = parvex_lib::platform;
using parvex_update_test::feed_json;

namespace {

// Checks how an update is decided on: compare_versions orders two version texts, read_feed uses a
// feed's text and the current settings to produce an offer, no offer or an error, and
// settings_from_build supplies such settings for the running build. The comparison and feed tests
// are tables or literal feeds that need no network. In the version table, `expected` is the sign
// of a against b, and nullopt means that the two cannot be compared. The last test changes a
// process-wide environment variable, so its fixture saves and restores it.
struct VersionCase {
  std::string a;
  std::string b;
  std::optional<int> expected;
};

TEST(CompareVersions, OrdersDottedNumbersPartByPart) {
  const std::vector<VersionCase> cases = {
      {"1.10.0", "1.9.2", 1},
      {"1.9.2", "1.10.0", -1},
      {"1.2.0", "1.2.1", -1},
      {"1.2.0", "1.2.0", 0},
      {"1.2", "1.2.0", 0},  // missing parts count as 0
      {"1.2.0.0", "1.2", 0},
      {"1.2.0.1", "1.2", 1},
      {"2", "10", -1},  // numbers, not text
      {"01.2", "1.2", 0},
      {"1.0", "0.99999999999999999999999", 1},  // longer than any integer type
      {"100000000000000000000.0", "99999999999999999999.9", 1},
      {"1.2.0-beta", "1.2.0", std::nullopt},
      {"v1.2.0", "1.2.0", std::nullopt},
      {"1..2", "1.2", std::nullopt},
      {"1.2.", "1.2", std::nullopt},
      {"", "1.0", std::nullopt},
      {"1.0", " 1.0", std::nullopt},
      {"1.0", "-1.0", std::nullopt},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(update::compare_versions(c.a, c.b), c.expected);
  }
}

// Fixes the platform to linux-x86_64 whatever machine runs the tests, so only the current version
// varies between cases.
update::Settings settings_at(std::string version) {
  return {"https://updates.example", "", std::move(version), "linux-x86_64"};
}

TEST(ReadFeed, OffersANewerVersionWithThisPlatformsPackage) {
  std::string text = feed_json("1.10.0", "linux-x86_64", "https://dl.example/p", "SIG\nTEXT\n");
  auto offer = update::read_feed(text, settings_at("1.9.2"));
  ASSERT_TRUE(offer.has_value()) << offer.error().display();
  // The result has two layers: the outer one says whether the feed could be used, the inner one
  // whether it holds an offer. Both must be checked before `(*offer)->` is used.
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.10.0");
  EXPECT_EQ((*offer)->notes, "修复若干问题");
  EXPECT_EQ((*offer)->url, "https://dl.example/p");
  // The line breaks within the signature must come through the JSON unchanged.
  EXPECT_EQ((*offer)->signature, "SIG\nTEXT\n");
}

TEST(ReadFeed, OffersNothingUnlessTheVersionIsNewer) {
  // Against a feed at 1.2.0 these are the same version, the same with a part left out, a newer
  // one, and 10.0, which is newer only when parts compare as numbers.
  for (std::string current : {"1.2.0", "1.2", "1.3.0", "10.0"}) {
    SCOPED_TRACE(current);
    // An old feed need not list this platform at all.
    for (std::string platform : {"linux-x86_64", ""}) {
      auto offer =
          update::read_feed(feed_json("1.2.0", platform, "https://x/p", "s"), settings_at(current));
      ASSERT_TRUE(offer.has_value()) << offer.error().display();
      // Being up to date is a success without an offer, not an error. A platform absent from the
      // feed matters only once the feed's version is newer; the refusal cases below cover that
      // side.
      EXPECT_FALSE(offer->has_value());
    }
  }
}

TEST(ReadFeed, NotesAndDateMayBeAbsent) {
  auto offer = update::read_feed(
      R"({"version":"2.0","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})",
      settings_at("1.0"));
  ASSERT_TRUE(offer.has_value()) << offer.error().display();
  ASSERT_TRUE(offer->has_value());
  // Absent notes read as empty text, so a caller needs no separate check for them.
  EXPECT_EQ((*offer)->notes, "");
}

struct BadFeedCase {
  std::string name;
  std::string text;
  std::string expected_start;  // the error text begins with this
  std::string expected_part;   // and contains this
};

TEST(ReadFeed, RefusesFeedsItCannotUse) {
  // The rows fail at different stages: text that does not parse into a feed, then a version that
  // cannot be compared, then a newer version without a package for this platform. The parse
  // failures share one opening and are told apart by the detail after it.
  const std::vector<BadFeedCase> cases = {
      {"not JSON", "<html>Not Found</html>", "升级信息无法读取: ", "line 1"},
      {"not an object", "[1]", "升级信息无法读取: ", "struct Feed"},
      {"no version", R"({"platforms":{}})", "升级信息无法读取: ", "`version`"},
      {"no platforms", R"({"version":"2.0"})", "升级信息无法读取: ", "`platforms`"},
      {"platforms not a map", R"({"version":"2.0","platforms":[]})",
       "升级信息无法读取: ", "sequence"},
      {"version not text", R"({"version":2,"platforms":{}})", "升级信息无法读取: ", "integer"},
      {"version not a number", R"({"version":"latest","platforms":{}})",
       "无法比较版本号 latest 与 1.0", ""},
      {"newer, another platform only", feed_json("2.0", "windows-x86_64", "https://x/p", "s"),
       "新版本 2.0 没有适用于 linux-x86_64 的升级包", ""},
      {"newer, no platform", feed_json("2.0", "", "", ""),
       "新版本 2.0 没有适用于 linux-x86_64 的升级包", ""},
      {"package without signature",
       R"({"version":"2.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
       "升级信息无法读取: ", "`signature`"},
      {"package without address",
       R"({"version":"2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "升级信息无法读取: ", "`url`"},
  };
  for (const BadFeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Running 1.0 makes the 2.0 rows count as newer, so they get as far as the package lookup
    // instead of ending as "nothing to offer".
    auto offer = update::read_feed(c.text, settings_at("1.0"));
    ASSERT_FALSE(offer.has_value());
    std::string text = offer.error().display();
    EXPECT_TRUE(text.starts_with(c.expected_start)) << text;
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << text;
  }
}

// Sets PARVEX_UPDATE_URL for one test and puts it back afterwards.
class BuildSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { m_saved = platform::get_env("PARVEX_UPDATE_URL"); }
  // GoogleTest calls this even when an assertion ended the test early, so the changed variable
  // does not reach later tests.
  void TearDown() override { set(m_saved); }
  static void set(const std::optional<std::string>& value) {
    // No value means the variable is removed altogether, which is how a variable that was unset
    // before the test becomes unset again.
    if (value) {
      parvex_test::set_env_var("PARVEX_UPDATE_URL", value->c_str());
    } else {
      parvex_test::unset_env_var("PARVEX_UPDATE_URL");
    }
  }

 private:
  std::optional<std::string> m_saved;
};

TEST_F(BuildSettingsTest, TheEnvironmentReplacesTheFeedBaseUnlessEmpty) {
  set(std::nullopt);
  // Read with the variable removed, so this holds the build's own values and serves as the
  // baseline for both later checks.
  update::Settings built = update::settings_from_build();
  EXPECT_TRUE(built.feed_base.starts_with("https://")) << built.feed_base;
  EXPECT_EQ(built.current_version, PARVEX_VERSION);
#if defined(_WIN32)
  // The expected key follows the target the test is compiled for; on other targets no key is
  // checked.
  EXPECT_EQ(built.platform_key, "windows-x86_64");
#elif defined(__x86_64__)
  EXPECT_EQ(built.platform_key, "linux-x86_64");
#endif

  set("");
  EXPECT_EQ(update::settings_from_build().feed_base, built.feed_base);

  set("http://127.0.0.1:8123");
  update::Settings overridden = update::settings_from_build();
  EXPECT_EQ(overridden.feed_base, "http://127.0.0.1:8123");
  // The override swaps the feed's address alone; the public key remains the one from the build.
  EXPECT_EQ(overridden.public_key, built.public_key);
}

}  // namespace
