#include "host/command_dispatcher.h"

#include <algorithm>
#include <array>
#include <optional>

#include "credentials/token_store.h"
#include "host/command_args.h"
#include "modules/install/install.h"
#include "modules/module_queries.h"
#include "modules/runner/runner.h"

namespace kavelo::host {

namespace {

// Turns a command's own result into the JSON that crosses the bridge.
Result<Json> to_json(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

template <class T>
Result<Json> to_json(const Result<T>& result) {
  if (!result) return fail(result.error());
  return Json(*result);
}

// Chosen over the template for this exact type, as a non-template overload is the better match. An
// empty optional is still a success and becomes null, so the page can tell "nothing there" from an
// error.
Result<Json> to_json(const Result<std::optional<std::string>>& result) {
  if (!result) return fail(result.error());
  return *result ? Json(**result) : Json(nullptr);
}

namespace command = page_protocol::command;
namespace key = page_protocol::key;

Result<Json> save_token(const CommandArguments& a, HostServices&) {
  return to_json(credentials::save_token(a.text(key::kToken)));
}

Result<Json> load_token(const CommandArguments&, HostServices&) {
  return to_json(credentials::load_token());
}

Result<Json> clear_token(const CommandArguments&, HostServices&) {
  return to_json(credentials::clear_token());
}

Result<Json> is_installed(const CommandArguments& a, HostServices&) {
  return to_json(modules::is_installed(a.text(key::kId), a.text(key::kVersion)));
}

Result<Json> installed_versions(const CommandArguments& a, HostServices&) {
  return to_json(modules::installed_versions(a.text(key::kId)));
}

Result<Json> module_path(const CommandArguments& a, HostServices&) {
  return to_json(modules::module_path(a.text(key::kId), a.text(key::kVersion)));
}

Result<Json> uninstall_module(const CommandArguments& a, HostServices&) {
  return to_json(modules::uninstall_module(a.text(key::kId), a.text(key::kVersion)));
}

Result<Json> install_module(const CommandArguments& a, HostServices& services) {
  return to_json(modules::install_module({.id = a.text(key::kId),
                                          .version = a.text(key::kVersion),
                                          .download_url = a.text(key::kDownloadUrl),
                                          .token = a.text(key::kToken),
                                          .expected_sha256 = a.text(key::kExpectedSha256)},
                                         services.events));
}

Result<Json> run_module(const CommandArguments& a, HostServices& services) {
  return to_json(modules::run_module(a.text(key::kId), a.text(key::kVersion),
                                     a.variables(key::kEnvVars), services.events));
}

Result<Json> open_dashboard(const CommandArguments& a, HostServices& services) {
  if (!services.open_dashboard) return fail("window: no window system in this host");
  return to_json(services.open_dashboard(a.text(key::kUrl), a.text(key::kToken)));
}

using Run = Result<Json> (*)(const CommandArguments& args, HostServices& services);

struct Handler {
  std::string_view name;
  Run run;
};

// The code of each command of the page protocol, in the protocol's order.
constexpr std::array kHandlers = {
    Handler{command::kSaveToken, save_token},
    Handler{command::kLoadToken, load_token},
    Handler{command::kClearToken, clear_token},
    Handler{command::kIsInstalled, is_installed},
    Handler{command::kInstalledVersions, installed_versions},
    Handler{command::kModulePath, module_path},
    Handler{command::kInstallModule, install_module},
    Handler{command::kRunModule, run_module},
    Handler{command::kUninstallModule, uninstall_module},
    Handler{command::kOpenDashboard, open_dashboard},
};
static_assert(std::ranges::equal(kHandlers, page_protocol::kCommands, {}, &Handler::name,
                                 &page_protocol::Command::name),
              "every command of the page protocol has its code here, in the protocol's order");

// Reads the arguments as the protocol lists them, then runs the command.
Result<Json> run_command(const page_protocol::Command& command, Run run, const Json& args,
                         HostServices& services) {
  auto read = read_arguments(args, command);
  if (!read) return fail(read.error());
  return run(*read, services);
}

}  // namespace

// Also the text for a built-in operation that is in the table but has no handler.
std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(std::string_view name, const Json& args, Responder respond,
                      HostServices& services) {
  for (std::size_t i = 0; i < kHandlers.size(); ++i) {
    const page_protocol::Command& command = page_protocol::kCommands[i];
    if (command.name != name) continue;
    const Run run = kHandlers[i].run;
    if (command.runs_on == page_protocol::RunsOn::kUiThread) {
      respond(run_command(command, run, args, services));
      return true;
    }
    // The task owns its copy of the arguments and the responder; nobody keeps a handle to it.
    bool started = services.tasks.spawn([&command, run, args = Json(args), respond, &services]() {
      respond(run_command(command, run, args, services));
    });
    if (!started) respond(fail("failed to start a task for " + std::string(name)));
    return true;
  }
  return false;
}

}  // namespace kavelo::host
