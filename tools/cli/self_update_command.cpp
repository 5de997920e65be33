// The launcher's self-update without a window: the same log, check, events, countdown, download
// and verification, but on Linux the package replaces the file at --target (by default the
// launcher beside this program) and nothing is restarted. On Windows the package's installer is
// started and the process ends with 0 in the hand-over, as the launcher's would.
#include "self_update_command.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/json_lines_sink.h"
#include "core/system_paths.h"
#include "update/platform.h"
#include "update/update_task.h"

namespace kavelo::cli {
namespace {

constexpr std::string_view kLauncherName = "kavelo";

int usage_error(const std::string& why) {
  std::fprintf(stderr,
               "kavelo-cli self-update: %s\n"
               "usage: kavelo-cli self-update [--endpoint URL] [--pubkey KEY] "
               "[--current VERSION] [--target PATH]\n",
               why.c_str());
  return 2;
}

}  // namespace

int self_update_command(int argc, char** argv) {
  update::UpdateSettings settings = update::default_update_settings();
  for (int i = 0; i < argc; i += 2) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) return usage_error(std::string(option) + " needs a value");
    std::string value = argv[i + 1];
    if (option == "--endpoint") {
      settings.endpoint = value;
    } else if (option == "--pubkey") {
      settings.public_key = value;
    } else if (option == "--current") {
      settings.current_version = value;
    } else if (option == "--target") {
      settings.install_target = value;
    } else {
      return usage_error("unknown option " + std::string(option));
    }
  }

  if (settings.install_target.empty()) {
    auto self = running_executable();
    if (!self) return usage_error("no --target given and " + self.error());
    settings.install_target = self->parent_path() / kLauncherName;
  }

  Json outcome;
  {
    JsonLinesSink out(STDOUT_FILENO);
    auto result = update::run_update_task(settings, out, /*restart=*/nullptr);
    switch (result.result) {
      case update::UpdateResult::kNoUpdate:
      case update::UpdateResult::kInstalled:
        outcome["ok"] = nullptr;
        break;
      case update::UpdateResult::kNotSetUp:
      case update::UpdateResult::kCheckFailed:
      case update::UpdateResult::kInstallFailed:
        outcome["error"] = result.detail;
        break;
    }
    out.print_line(to_json_text(outcome));
  }
  return outcome.contains("ok") ? 0 : 1;
}

}  // namespace kavelo::cli
