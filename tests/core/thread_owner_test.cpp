#include "core/thread_owner.h"

#include <gtest/gtest.h>

#include <thread>

namespace kavelo {
namespace {

void check_on_another_thread(const ThreadOwner& owner) {
  std::thread([&owner] { owner.check("member_of_one_thread"); }).join();
}

class ThreadOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds compile the check out";
#endif
    // The statement starts a thread of its own; the child must not inherit the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ThreadOwnerTest, TheFirstThreadToCheckOwnsItAndAnyOtherStopsTheProgram) {
  ThreadOwner owner;
  owner.check("member_of_one_thread");
  owner.check("member_of_one_thread");  // the owner again: fine
  EXPECT_DEATH(check_on_another_thread(owner),
               "member_of_one_thread belongs to one thread, but was called on another");
}

TEST_F(ThreadOwnerTest, AHandedOverOwnerIsClaimedByTheNextThreadToCheck) {
  ThreadOwner owner;
  std::thread([&owner] {
    owner.check("member_of_one_thread");
    owner.hand_over();  // as a thread's last step before it is joined
  }).join();
  owner.check("member_of_one_thread");
  EXPECT_DEATH(check_on_another_thread(owner), "belongs to one thread");
}

}  // namespace
}  // namespace kavelo
