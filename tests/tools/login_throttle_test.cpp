// The sign-in throttle of the reference service, on a clock the tests move.
#include "login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace kavelo::refservice {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottle throttle(LoginLimits limits = {}) {
    return LoginThrottle(limits, [this] { return now_; });
  }

  LoginThrottle::Clock::time_point now_{};
};

TEST_F(LoginThrottleTest, CountsAttemptsAsTheyBeginUntilTheWindowHasPassed) {
  auto limited = throttle();
  // Five attempts still being checked use up the address's allowance.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limited.begin_attempt("kim@example.com")) << i;
  EXPECT_FALSE(limited.begin_attempt("kim@example.com"));
  EXPECT_TRUE(limited.begin_attempt("lee@example.com"));
  // Refused attempts do not push the end of the wait further out.
  now_ += 60s;
  EXPECT_FALSE(limited.begin_attempt("kim@example.com"));
  now_ += 1s;
  EXPECT_TRUE(limited.begin_attempt("kim@example.com"));

  limited.forget("lee@example.com");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limited.begin_attempt("lee@example.com")) << i;
}

TEST_F(LoginThrottleTest, ForgetsAddressesWhoseAttemptsHaveExpired) {
  auto limited = throttle();
  for (int i = 0; i < 1000; ++i) limited.begin_attempt("user" + std::to_string(i) + "@example.com");
  EXPECT_EQ(limited.tracked_addresses(), 1000u);
  now_ += 61s;
  limited.begin_attempt("late@example.com");
  EXPECT_EQ(limited.tracked_addresses(), 1u);
}

TEST_F(LoginThrottleTest, RemembersNoMoreThanItsLimitOfAddresses) {
  auto limited = throttle({.attempts = 5, .window = 60s, .addresses = 3});
  for (int i = 0; i < 5; ++i) limited.begin_attempt("guessed@example.com");
  for (int i = 0; i < 100; ++i) {
    now_ += 10ms;
    limited.begin_attempt("sprayed" + std::to_string(i) + "@example.com");
    ASSERT_LE(limited.tracked_addresses(), 3u);
  }
  // The address that made room was the one whose latest attempt was the oldest; the latest
  // addresses are still counted.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limited.begin_attempt("sprayed99@example.com")) << i;
  EXPECT_FALSE(limited.begin_attempt("sprayed99@example.com"));
}

}  // namespace
}  // namespace kavelo::refservice
