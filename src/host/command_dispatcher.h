#pragma once
// The commands of the page (core/page_protocol.h lists them, with their argument keys and the
// thread each runs on), by exact name. Synchronous commands run to completion on the calling (UI)
// thread; asynchronous ones move their arguments and the responder into a task on the runtime and
// return at once. Argument checks come before any command code runs.
#include <functional>
#include <string_view>

#include "core/event_sink.h"
#include "core/json.h"
#include "core/result.h"
#include "core/task_runtime.h"

namespace kavelo::host {

// Receives a command's outcome exactly once: its JSON result or its error text.
using Responder = std::function<void(Result<Json>)>;

// What the commands need of the application around them.
struct HostServices {
  EventSink& events;
  TaskRuntime& tasks;
  // Opens (or brings forward) the dashboard window. Runs on a runtime task; the implementation
  // hands window work to the UI thread itself.
  std::function<Status(const std::string& url, const std::string& token)> open_dashboard;
};

// Answers whether `name` is one of the page protocol's commands. When it is, `respond` is called
// with the outcome (synchronously, or later from a task); when it is not, `respond` is not called
// and the caller rejects the call with not_found_text(name).
bool dispatch_command(std::string_view name, const Json& args, Responder respond,
                      HostServices& services);

std::string not_found_text(std::string_view name);

}  // namespace kavelo::host
