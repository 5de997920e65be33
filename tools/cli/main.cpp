// kavelo-cli: the launcher's commands without a window.
//
//   kavelo-cli COMMAND [JSON-ARGS]
//   kavelo-cli COMMAND -            (the JSON arguments read from standard input)
//
// Arguments that carry a token belong on standard input: a command line is visible to every user
// of the machine in the process list.
// Every event is printed as one JSON line the moment it is sent; the command's outcome is the last
// line, {"ok":RESULT} or {"error":TEXT}. Exit status: 0 ok, 1 command error, 2 usage error.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_lines_sink.h"
#include "core/page_protocol.h"
#include "core/program_arguments.h"
#include "core/task_runtime.h"
#include "host/command_dispatcher.h"
#include "modules/install/deferred_removal.h"
#include "modules/runner/runner.h"
#include "self_update_command.h"

namespace {

constexpr const char* kUsage =
    "usage: kavelo-cli COMMAND [JSON-ARGS | -]   (- reads JSON-ARGS from standard input)\n"
    "       kavelo-cli self-update [--endpoint URL] [--pubkey KEY] [--current VERSION] "
    "[--target PATH]\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "kavelo-cli: %s\n%s", why.c_str(), kUsage);
  return 2;
}

std::string read_standard_input() {
  std::string text;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, count);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavelo;
  if (argc < 2) return usage_error("no command given");
  const std::vector<std::string> arguments = program_arguments(argc, argv);
  std::string_view command = arguments.at(1);
  if (command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "self-update") return cli::self_update_command(argc - 2, argv + 2);
  if (argc > 3) return usage_error("too many arguments");

  Json args = Json::object();
  if (argc == 3) {
    std::string_view given = arguments.at(2);
    const bool from_stdin = given == "-";
    args = from_stdin ? Json::parse(read_standard_input(), nullptr, /*allow_exceptions=*/false)
                      : Json::parse(given, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
      return usage_error(from_stdin ? "standard input is not valid JSON"
                                    : "JSON-ARGS is not valid JSON");
    }
  }

  int exit_code = 0;
  {
    JsonLinesSink out(STDOUT_FILENO);
    TaskRuntime tasks;
    host::HostServices services{.events = out, .tasks = tasks, .open_dashboard = nullptr};
    std::promise<Result<Json>> outcome;
    bool handled = host::dispatch_command(
        command, args, [&outcome](Result<Json> result) { outcome.set_value(std::move(result)); },
        services);
    Result<Json> result =
        handled ? outcome.get_future().get() : Result<Json>(fail(host::not_found_text(command)));
    // A started worker is followed to its end, so that all of its output is printed.
    if (result && command == page_protocol::command::kRunModule) modules::wait_for_workers();
    tasks.wait_idle();
    Json last;
    if (result) {
      last["ok"] = *result;
    } else {
      last["error"] = result.error();
      exit_code = 1;
    }
    out.print_line(to_json_text(last));
  }
  // The folders an install replaced left the module before the answer; what they hold is freed
  // now, so that the program leaves nothing behind.
  modules::wait_for_removals();
  return exit_code;
}
