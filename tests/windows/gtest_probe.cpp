// The Windows build's GoogleTest, linked the way the test programs link it
// (gtest_main supplies main), run under Wine by
// scripts/build-windows-deps --check. Every test here passes except the
// disabled one, which the script runs on its own to see that a failing test
// makes the program exit non-zero.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(GtestProbe, ComparesStrings) {
  std::string text = "par";
  text += "vex";
  EXPECT_EQ(text, "parvex");
  EXPECT_THAT(text, ::testing::StartsWith("par"));
}

TEST(GtestProbe, RecordsFailuresFromAnotherThread) {
  // gtest counts MinGW as thread-safe (Windows primitives, no pthreads): a
  // failure raised on a std::thread has to be seen by the test around it.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      std::thread([] { ADD_FAILURE() << "from a thread"; }).join(), "from a thread");
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual long now() const = 0;
};

class MockClock : public Clock {
 public:
  MOCK_METHOD(long, now, (), (const, override));
};

TEST(GtestProbe, MocksAnInterface) {
  MockClock clock;
  EXPECT_CALL(clock, now()).WillOnce(::testing::Return(42L));
  const Clock& base = clock;
  EXPECT_EQ(base.now(), 42L);
}

TEST(GtestProbe, DISABLED_Fails) {
  EXPECT_EQ(1 + 1, 3);
}

}  // namespace
