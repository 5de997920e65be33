// A launcher restarted in its own process reaps the children the program before left it.
#include "shell/inherited_children_linux.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kavelo::shell {
namespace {

// Runs in a process of its own: the children it starts before the call stand for those a restart
// hands over, one that has already ended unreaped and one that ends afterwards.
[[noreturn]] void reap_what_was_inherited() {
  int gate[2];
  if (::pipe(gate) != 0) std::_Exit(2);
  const pid_t ended = ::fork();
  if (ended == 0) std::_Exit(0);
  const pid_t running = ::fork();
  if (running == 0) {
    ::close(gate[1]);
    char byte;
    while (::read(gate[0], &byte, 1) > 0) {
    }
    std::_Exit(0);
  }
  ::close(gate[0]);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT);  // ended, still unreaped

  reap_inherited_children();
  ::close(gate[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!child_processes().empty() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::_Exit(child_processes().empty() ? 0 : 1);
}

TEST(InheritedChildren, AreReapedWhetherTheyHaveEndedOrEndLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(reap_what_was_inherited(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kavelo::shell
