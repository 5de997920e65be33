/*
 * Checks that a FileLock on one path shuts out a second holder in the same process, passes to a
 * waiting thread once let go, and reports a file it cannot create. Two layers come back from
 * try_acquire: the outer result fails on an error, the inner optional is empty while another
 * holder has the lock.
 */
#include "core/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, OneHolderAtATimeEvenWithinOneProcess) {
  test::TempDir folder;
  const fs::path path = folder / "module";
  {
    auto first = FileLock::acquire(path);
    ASSERT_TRUE(first) << first.error();
    auto second = FileLock::try_acquire(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->has_value());
    // Another file is another lock.
    auto other = FileLock::try_acquire(folder / "other");
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(other->has_value());
  }
  // The lock went with its holder; the file stays for the next one.
  EXPECT_TRUE(fs::exists(path));
  auto again = FileLock::try_acquire(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->has_value());
}

TEST(FileLock, AcquireWaitsUntilTheHolderLetsGo) {
  test::TempDir folder;
  const fs::path path = folder / "module";
  std::optional<FileLock> held;
  {
    auto first = FileLock::acquire(path);
    ASSERT_TRUE(first) << first.error();
    // Moved out of the block, so the end of `first` must not release the lock.
    held.emplace(std::move(*first));
  }
  std::atomic<bool> released = false;
  bool released_before_acquired = false;
  std::thread waiter([&] {
    auto second = FileLock::acquire(path);
    released_before_acquired = second && released;
  });
  // Set before the reset: were the lock let go first, the waiter could acquire it and still read
  // false.
  released = true;
  held.reset();
  waiter.join();
  EXPECT_TRUE(released_before_acquired);
}

TEST(FileLock, AFileThatCannotBeMadeIsTheSystemsError) {
  test::TempDir folder;
  auto lock = FileLock::acquire(folder / "missing" / "module");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().ends_with(")")) << lock.error();
  EXPECT_NE(lock.error().find("(os error "), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace kavelo
