#pragma once
// run_module: start a module's worker ("node" running the module's index.js) and relay its
// output lines and its exit as "module-log" events.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "core/event_sink.h"
#include "core/result.h"

namespace kavelo::modules {

// Starts the worker and its three companion threads (stdout reader, stderr reader, exit watcher)
// and returns its process id at once; no output and no exit is awaited.
//
// The worker is "node" with one argument, the absolute path of the module's index.js, running in
// the module folder with the null device as input, in a session of its own, with the launcher's
// environment plus `env_vars`. It is not tied to the launcher: it keeps running when the launcher
// quits, and it inherits none of the launcher's open descriptors. Nothing keeps track of it.
//
// Errors: the refusal of a bad module reference; "entrypoint_missing"; "spawn: program not found";
// "spawn: nul byte found in provided data"; "spawn: " + the system's description of a failed start;
// "spawn: failed to spawn thread" (the worker is then stopped again).
//
// Each line the worker writes becomes a "module-log" event {id, stream, line} with stream "stdout"
// or "stderr"; its end becomes one event with stream "exit" and line "exit code N". `events` is
// used from the companion threads: it must outlive them (see wait_for_workers).
Result<std::uint32_t> run_module(const std::string& id, const std::string& version,
                                 const EnvVars& env_vars, EventSink& events);

// Blocks until every companion thread started so far has ended (both output streams drained and
// the exit reported). For the headless host, which must print all of a worker's output before
// its outcome line and before its event sink goes away.
void wait_for_workers();

}  // namespace kavelo::modules
