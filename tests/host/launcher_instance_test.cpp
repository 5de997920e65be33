// The launcher instance on every platform (the Windows test program runs these too).
#include "host/launcher_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "launcher_instance_fixture.h"

namespace kavelo::host {
namespace {

using namespace std::chrono_literals;

TEST_F(Instance, LaterStartsRevealTheRunningLaunchersWindowOnceItIsShown) {
  auto first = claim();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  // Started before the first launcher answers: it waits for the window to be shown.
  auto second = std::async(std::launch::async, [&] { return claim(); });
  std::atomic<int> reveals = 0;
  (*first)->answer_later_starts([&] {
    ++reveals;
    return true;
  });
  auto handed_over = second.get();
  ASSERT_TRUE(handed_over) << handed_over.error();
  EXPECT_FALSE(*handed_over);
  auto third = claim();
  ASSERT_TRUE(third) << third.error();
  EXPECT_FALSE(*third);
  EXPECT_EQ(reveals, 2);
}

// A launcher on its way out (its event loop has ended) reveals nothing: the later start is not
// sent away but waits for it to go, then runs as the launcher.
TEST_F(Instance, AStartMeetingAnEndingLauncherRunsAfterIt) {
  auto first = claim();
  ASSERT_TRUE(first && *first);
  std::promise<void> asked;
  std::atomic<bool> told = false;
  (*first)->answer_later_starts([&] {
    if (!told.exchange(true)) asked.set_value();
    return false;
  });
  auto second = std::async(std::launch::async, [&] { return claim(); });
  asked.get_future().wait();
  first->reset();

  auto after = second.get();
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(*after);
}

TEST_F(Instance, ALauncherThatNeverAnswersIsReported) {
  auto first = claim();
  ASSERT_TRUE(first && *first);
  auto second = claim(100ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the launcher that is running does not answer");
}

}  // namespace
}  // namespace kavelo::host
