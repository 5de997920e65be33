#pragma once
// How many sign-in attempts one e-mail address may make in a while. An attempt counts from the
// moment it begins, before its password is checked, so attempts that arrive together cannot all
// slip in under the limit while the slow hashes of the first ones run. What is remembered is
// bounded: addresses whose attempts have all expired are dropped, and when the table is full the
// address with the oldest latest attempt makes room.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavelo::refservice {

struct LoginLimits {
  std::size_t attempts = 5;
  std::chrono::steady_clock::duration window = std::chrono::seconds(60);
  // Each new address costs an attacker one full password hash, so at the default hash cost this
  // many cannot be worked through within one window to push out an address being guessed.
  std::size_t addresses = 10'000;
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginThrottle(LoginLimits limits = {},
                         std::function<Clock::time_point()> now = Clock::now);

  // Counts an attempt for `address`; false, and nothing counted, when the address has used up its
  // attempts within the window.
  bool begin_attempt(const std::string& address);
  // After a successful sign-in the address starts afresh.
  void forget(const std::string& address);
  // How many addresses are remembered.
  std::size_t tracked_addresses() const;

 private:
  using Attempts = std::vector<Clock::time_point>;  // oldest first, at most `attempts`

  void drop_expired(Attempts& attempts, Clock::time_point now) const;
  void make_room_locked(Clock::time_point now);

  LoginLimits limits_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Attempts> attempts_;
  Clock::time_point last_sweep_;
};

}  // namespace kavelo::refservice
