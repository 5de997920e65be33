#pragma once
// Debug builds check the members documented as touched by one thread only, as the shell checks
// its UI-thread members: the first thread to check claims the owner, and a check from any other
// thread stops the program at once, naming the member. State that passes from one thread to
// another where the first ends or is joined is handed over, and the next thread to check claims
// it. Release builds (NDEBUG) compile all of it out: the owner is then empty and its calls do
// nothing.
//
//   ThreadOwner download_thread_;  // owns reported_, woken_at_
//   void written(std::uint64_t total) { KAVELO_ONE_THREAD_ONLY(download_thread_); ... }
#include <atomic>
#include <thread>

namespace kavelo {

class ThreadOwner {
 public:
  ThreadOwner() = default;
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  // Claims the owner for the calling thread when no thread has it; stops the program when
  // another thread has it.
  void check(const char* member) const;
  // The owning thread has ended or been joined, or hands its state on: the next thread to check
  // claims the owner.
  void hand_over() const;

 private:
#ifndef NDEBUG
  mutable std::atomic<std::thread::id> owner_{};
#endif
};

#ifdef NDEBUG
inline void ThreadOwner::check(const char*) const {}
inline void ThreadOwner::hand_over() const {}
#define KAVELO_ONE_THREAD_ONLY(owner) ((void)0)
#else
#define KAVELO_ONE_THREAD_ONLY(owner) (owner).check(__func__)
#endif

}  // namespace kavelo
