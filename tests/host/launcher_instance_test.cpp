#include "host/launcher_instance.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kavelo::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each start as a process of its own would make it: the instance lock is an open file of its own
// even within one process, so two claims here meet as two launchers do.
class Instance : public ::testing::Test {
 protected:
  Result<std::optional<LauncherInstance>> claim(std::chrono::milliseconds patience = 30s) {
    return LauncherInstance::claim(folder, patience);
  }

  test::TempDir runtime;
  fs::path folder = runtime / "kavelo";
};

TEST_F(Instance, LaterStartsRevealTheRunningLaunchersWindowOnceItIsShown) {
  auto first = claim();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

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

// Module workers outlive the launcher, and a restart by exec replaces it: neither may keep the
// instance, since the files are closed on exec.
TEST_F(Instance, AProgramTheLauncherStartedDoesNotKeepIt) {
  auto first = claim();
  ASSERT_TRUE(first && *first);
  test::BackgroundProcess worker({"sleep", "30"});
  first->reset();

  auto next = claim(2s);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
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
