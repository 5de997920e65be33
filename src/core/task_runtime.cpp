/*
 * Tasks run on threads_, and the destructor blocks until they end, before threads_ is destroyed.
 */
#include "core/task_runtime.h"

#include <utility>

namespace kavelo {

TaskRuntime::~TaskRuntime() {
  wait_idle();
}

bool TaskRuntime::spawn(std::function<void()> task) {
  return threads_.start(std::move(task));
}

void TaskRuntime::wait_idle() {
  threads_.wait_all_ended();
}

}  // namespace kavelo
