/*
 * Starts no process: run_module answers every call with an error, and wait_for_workers returns at
 * once.
 */
#include "modules/runner.h"

namespace kavelo::modules {

Result<std::uint32_t> run_module(const std::string&, const std::string&, const EnvVars&,
                                 EventSink&) {
  return fail("spawn: not built yet");
}

void wait_for_workers() {}

}  // namespace kavelo::modules
