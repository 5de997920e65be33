/*
 * Runs TaskStack with handlers that add further tasks while it works, once to the end of a tree
 * and once until a stop flag cuts it short. Each handler reaches its stack through a pointer that
 * must be set before run(), because the lambda is built before the stack exists.
 */
#include "core/task_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace kavelo {
namespace {

// A task is a node of a tree: each node below depth 5 adds three children.
struct Node {
  int depth = 0;
  int id = 0;
};
// One term for each depth from 0 to 5, 364 in all.
constexpr int kNodes = 1 + 3 + 9 + 27 + 81 + 243;

TEST(TaskStack, EveryTaskAddedRunsOnceOnAtMostTheThreadsGiven) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::multiset<int> done;
    std::set<std::thread::id> workers;
    std::atomic<int> busy{0};
    std::atomic<int> most_busy{0};
    std::atomic<int> next_id{1};
    TaskStack<Node>* stack = nullptr;
    TaskStack<Node> tasks(threads, [&](Node node) {
      int now = ++busy;
      // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
      // once `now` is no longer larger.
      for (int seen = most_busy; now > seen && !most_busy.compare_exchange_weak(seen, now);) {
      }
      if (node.depth < 5) {
        for (int child = 0; child < 3; ++child) stack->add({node.depth + 1, next_id++});
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      {
        std::lock_guard lock(mutex);
        done.insert(node.id);
        workers.insert(std::this_thread::get_id());
      }
      --busy;
    });
    stack = &tasks;
    tasks.add({0, 0});
    tasks.run();

    EXPECT_EQ(done.size(), static_cast<std::size_t>(kNodes));
    EXPECT_EQ(std::set<int>(done.begin(), done.end()).size(), done.size());  // each once
    EXPECT_LE(most_busy.load(), static_cast<int>(threads));
    EXPECT_LE(workers.size(), threads);
    if (threads == 1) {
      // With one thread, run() does the work on its caller's thread.
      EXPECT_EQ(*workers.begin(), std::this_thread::get_id());
    }
    EXPECT_EQ(busy.load(), 0);  // nothing runs once run() has returned
  }
}

TEST(TaskStack, TasksNotBegunAreDroppedOnceTheStopIsSet) {
  std::atomic<bool> stop{false};
  int handled = 0;
  TaskStack<int>* stack = nullptr;
  TaskStack<int> tasks(
      1,
      [&](int task) {
        ++handled;
        stack->add(task + 1);
        stack->add(task + 1);
        // By the tenth task 21 have been added, so 11 are still waiting when the flag is set.
        if (handled == 10) stop = true;
      },
      &stop);
  stack = &tasks;
  tasks.add(0);
  tasks.run();
  EXPECT_EQ(handled, 10);
}

}  // namespace
}  // namespace kavelo
