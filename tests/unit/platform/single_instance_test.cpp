// One copy per data folder: the claim, the message a later copy sends to
// the first, and the end of listening.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
using parvex_test::TempDir;

namespace {

// The messages the listener thread hands over, for the test thread to wait on.
class Inbox {
 public:
  std::function<void(std::string)> sink() {
    return [this](std::string message) {
      std::lock_guard lock(m_mutex);
      m_messages.push_back(std::move(message));
      m_arrived.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_messages.size() >= count; });
    return m_messages;
  }
  // What has come once `message` has, or after 10 s without it.
  std::vector<std::string> wait_until_heard(std::string_view message) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::seconds(10),
                       [&] { return std::ranges::find(m_messages, message) != m_messages.end(); });
    return m_messages;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<std::string> m_messages;
};

TEST(SingleInstance, TheFirstCopyHearsWhatLaterCopiesSendUntilItStopsListening) {
  TempDir dir;
  Inbox inbox;
  Inbox later;
  auto first = platform::SingleInstance::claim(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_TRUE((*first)->is_first());
  (*first)->listen(inbox.sink());

  auto second = platform::SingleInstance::claim(dir.path());
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_FALSE((*second)->is_first());
  ASSERT_TRUE((*second)->notify_first("show").has_value());
  ASSERT_TRUE((*second)->notify_first("show again").has_value());
  // A message sent without claiming anything reaches the listener too; to
  // a folder no copy has claimed it fails.
  ASSERT_TRUE(platform::SingleInstance::notify(dir.path(), "undo-handoff").has_value());
  EXPECT_EQ(inbox.wait_for(3), (std::vector<std::string>{"show", "show again", "undo-handoff"}));
  TempDir unclaimed;
  EXPECT_FALSE(platform::SingleInstance::notify(unclaimed.path(), "undo-handoff").has_value());

  (*first)->stop_listening();
  (void)(*second)->notify_first("too late");
  // A copy may listen again; once the new listener has heard what was sent
  // after "too late", the old one would have heard "too late" too, had it
  // still been listening.
  (*first)->listen(later.sink());
  ASSERT_TRUE((*second)->notify_first("listening again").has_value());
  std::vector<std::string> heard = later.wait_until_heard("listening again");
  EXPECT_NE(std::ranges::find(heard, "listening again"), heard.end());
  EXPECT_EQ(inbox.wait_for(3), (std::vector<std::string>{"show", "show again", "undo-handoff"}));
  (*first)->stop_listening();

  // Another data folder is another claim.
  TempDir other;
  auto elsewhere = platform::SingleInstance::claim(other.path());
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE((*elsewhere)->is_first());
}

TEST(SingleInstance, TheClaimEndsWithTheObject) {
  TempDir dir;
  {
    Inbox inbox;
    auto first = platform::SingleInstance::claim(dir.path());
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE((*first)->is_first());
    (*first)->listen(inbox.sink());
  }
  auto next = platform::SingleInstance::claim(dir.path());
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE((*next)->is_first());
}

}  // namespace
