#include "core/thread_owner.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace kavelo {

void ThreadOwner::check(const char* member) const {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id owner{};
  if (owner_.compare_exchange_strong(owner, caller, std::memory_order_acq_rel) || owner == caller) {
    return;
  }
  std::fprintf(stderr, "%s belongs to one thread, but was called on another\n", member);
  std::abort();
}

void ThreadOwner::hand_over() const {
  owner_.store(std::thread::id{}, std::memory_order_release);
}

}  // namespace kavelo

#endif
