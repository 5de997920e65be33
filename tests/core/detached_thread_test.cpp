#include "core/detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kavelo {
namespace {

// Something a thread's body holds whose release takes a while, as a task's captured state can.
struct SlowToRelease {
  std::atomic<bool>& released;
  ~SlowToRelease() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released = true;
  }
};

TEST(DetachedThreads, WaitEndsOnlyAfterEveryBodyHasRunAndReleasedWhatItHeld) {
  DetachedThreads threads;
  std::atomic<int> ran = 0;
  std::atomic<bool> released[3] = {false, false, false};
  for (auto& flag : released) {
    auto held = std::make_shared<SlowToRelease>(flag);
    ASSERT_TRUE(threads.start([held = std::move(held), &ran] { ++ran; }));
  }
  threads.wait_all_ended();
  EXPECT_EQ(ran, 3);
  for (const auto& flag : released) EXPECT_TRUE(flag);
  threads.wait_all_ended();  // nothing running: returns at once
}

}  // namespace
}  // namespace kavelo
