/*
 * Runs the command-line program as a child process, feeding it JSON arguments on standard input,
 * and sorts the JSON lines it prints into events and a final outcome.
 */
#include "support/cli.h"

#include <sstream>

namespace kavelo::test {

std::vector<Json> CliRun::events_named(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> event_names(const std::vector<Json>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.value("event", ""));
  return names;
}

CliRun run_cli_raw(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> argv{KAVELO_CLI_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunResult r = run_process(argv, options);
  CliRun run;
  run.exit_code = r.exit_code;
  run.raw_out = r.out;
  run.err = r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<Json> parsed;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Exceptions are off, so a line that is not JSON is skipped here and remains visible only in
    // raw_out.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) parsed.push_back(std::move(j));
  }
  // Only the last JSON line can be the outcome, and only without an "event" key: {"event":"a"}
  // followed by {"ok":true} gives one event and an outcome. Otherwise the outcome keeps its
  // initial value.
  if (!parsed.empty() && !parsed.back().contains("event")) {
    run.outcome = parsed.back();
    parsed.pop_back();
  }
  run.events = std::move(parsed);
  return run;
}

RunOptions with_args_on_stdin(const Json& args, RunOptions options) {
  options.stdin_data = args.dump();
  return options;
}

CliRun run_cli(const std::string& command, const Json& args, const RunOptions& options) {
  return run_cli_raw({command, "-"}, with_args_on_stdin(args, options));
}

}  // namespace kavelo::test
