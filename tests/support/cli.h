#pragma once
// Runs kavelo-cli the way the integration tests need it: events and outcome parsed from its JSON
// lines.
#include <string>
#include <vector>

#include "core/json.h"
#include "support/process.h"

namespace kavelo::test {

struct CliRun {
  int exit_code = -1;
  std::vector<Json> events;  // {"event":..., "payload":...} in printed order
  Json outcome;              // the last line: {"ok":...} or {"error":...}
  std::string raw_out;
  std::string err;

  bool ok() const { return outcome.contains("ok"); }
  std::string error() const {
    return outcome.contains("error") ? outcome["error"].get<std::string>() : std::string();
  }
  // The events of one name, in order.
  std::vector<Json> events_named(const std::string& name) const;
};

// The names of printed events, in order.
std::vector<std::string> event_names(const std::vector<Json>& events);

// Runs `kavelo-cli command -` with `args` on its standard input, so that a token never shows in
// the process list, and the options (env overrides etc.).
CliRun run_cli(const std::string& command, const Json& args, const RunOptions& options = {});
// The options with `args` as the standard input of a `kavelo-cli command -` run.
RunOptions with_args_on_stdin(const Json& args, RunOptions options = {});
// Runs kavelo-cli with raw arguments (for usage errors and subcommands).
CliRun run_cli_raw(const std::vector<std::string>& arguments, const RunOptions& options = {});

}  // namespace kavelo::test
