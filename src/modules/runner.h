#pragma once
// run_module: start a module's worker ("node" running the module's index.js) and relay its
// output lines and its exit as "module-log" events.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"

namespace kavelo::modules {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Starts the worker and its three companion threads, and returns its process id at once.
Result<std::uint32_t> run_module(const std::string& id, const std::string& version,
                                 const EnvVars& env_vars, EventSink& events);

// Blocks until every companion thread started so far has ended (both output streams drained and
// the exit reported). For the headless host, which must print all of a worker's output.
void wait_for_workers();

}  // namespace kavelo::modules
