#include "login_throttle.h"

#include <algorithm>
#include <iterator>

namespace kavelo::refservice {

LoginThrottle::LoginThrottle(LoginLimits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)), last_sweep_(now_()) {}

void LoginThrottle::drop_expired(Attempts& attempts, Clock::time_point now) const {
  auto live = std::find_if(attempts.begin(), attempts.end(),
                           [&](Clock::time_point at) { return now - at <= limits_.window; });
  attempts.erase(attempts.begin(), live);
}

void LoginThrottle::make_room_locked(Clock::time_point now) {
  // A sweep once a window keeps the table to the addresses of about the last window.
  if (now - last_sweep_ > limits_.window || attempts_.size() >= limits_.addresses) {
    for (auto entry = attempts_.begin(); entry != attempts_.end();) {
      drop_expired(entry->second, now);
      entry = entry->second.empty() ? attempts_.erase(entry) : std::next(entry);
    }
    last_sweep_ = now;
  }
  if (attempts_.size() < limits_.addresses || attempts_.empty()) return;
  auto stalest = std::min_element(attempts_.begin(), attempts_.end(), [](auto& a, auto& b) {
    return a.second.empty() || (!b.second.empty() && a.second.back() < b.second.back());
  });
  attempts_.erase(stalest);
}

bool LoginThrottle::begin_attempt(const std::string& address) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  auto found = attempts_.find(address);
  if (found == attempts_.end()) {
    make_room_locked(now);
    found = attempts_.emplace(address, Attempts{}).first;
  }
  Attempts& attempts = found->second;
  drop_expired(attempts, now);
  if (attempts.size() >= limits_.attempts) return false;
  attempts.push_back(now);
  return true;
}

void LoginThrottle::forget(const std::string& address) {
  std::lock_guard lock(mutex_);
  attempts_.erase(address);
}

std::size_t LoginThrottle::tracked_addresses() const {
  std::lock_guard lock(mutex_);
  return attempts_.size();
}

}  // namespace kavelo::refservice
