/*
 * Runs the page's own commands by looking their name up in a constant table. Each command function
 * reads its arguments, calls into the credentials, modules or window code, and turns the outcome
 * into JSON with to_json. dispatch_command decides where that happens: directly on the caller's
 * thread, or in a spawned task that responds when it is done. Its return value tells only whether
 * the name was known; the outcome itself goes through the responder.
 */
#include "host/command_dispatcher.h"

#include <array>
#include <optional>

#include "credentials/token_store.h"
#include "host/command_args.h"
#include "modules/install.h"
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

// Reads the listed string arguments in order; the first bad one decides the error.
template <std::size_t N>
Result<std::array<std::string, N>> string_args(const Json& args, std::string_view command,
                                               const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    // Keys after the first bad one are not read. is_installed with only {"id": "x"} gives "command
    // is_installed missing required key version".
    auto value = string_arg(args, command, keys[i]);
    if (!value) return fail(value.error());
    values[i] = std::move(*value);
  }
  return values;
}

Result<Json> save_token(const Json& args, HostServices&) {
  auto a = string_args<1>(args, "save_token", {"token"});
  if (!a) return fail(a.error());
  return to_json(credentials::save_token((*a)[0]));
}

Result<Json> load_token(const Json&, HostServices&) {
  return to_json(credentials::load_token());
}

Result<Json> clear_token(const Json&, HostServices&) {
  return to_json(credentials::clear_token());
}

Result<Json> is_installed(const Json& args, HostServices&) {
  auto a = string_args<2>(args, "is_installed", {"id", "version"});
  if (!a) return fail(a.error());
  return to_json(modules::is_installed((*a)[0], (*a)[1]));
}

Result<Json> installed_versions(const Json& args, HostServices&) {
  auto a = string_args<1>(args, "installed_versions", {"id"});
  if (!a) return fail(a.error());
  return to_json(modules::installed_versions((*a)[0]));
}

Result<Json> module_path(const Json& args, HostServices&) {
  auto a = string_args<2>(args, "module_path", {"id", "version"});
  if (!a) return fail(a.error());
  return to_json(modules::module_path((*a)[0], (*a)[1]));
}

Result<Json> uninstall_module(const Json& args, HostServices&) {
  auto a = string_args<2>(args, "uninstall_module", {"id", "version"});
  if (!a) return fail(a.error());
  return to_json(modules::uninstall_module((*a)[0], (*a)[1]));
}

Result<Json> install_module(const Json& args, HostServices& services) {
  // The order of the keys here must match the order of the names in the structured binding below,
  // since all five are strings and a swap would still compile.
  auto a = string_args<5>(args, "install_module",
                          {"id", "version", "downloadUrl", "token", "expectedSha256"});
  if (!a) return fail(a.error());
  auto& [id, version, url, token, sha] = *a;
  return to_json(modules::install_module(
      {.id = id, .version = version, .download_url = url, .token = token, .expected_sha256 = sha},
      services.events));
}

Result<Json> run_module(const Json& args, HostServices& services) {
  auto a = string_args<2>(args, "run_module", {"id", "version"});
  if (!a) return fail(a.error());
  // Read after id and version, so a bad id is reported before bad envVars. The module is started
  // only when all three are good.
  auto env = env_arg(args, "run_module", "envVars");
  if (!env) return fail(env.error());
  return to_json(modules::run_module((*a)[0], (*a)[1], *env, services.events));
}

Result<Json> open_dashboard(const Json& args, HostServices& services) {
  auto a = string_args<2>(args, "open_dashboard", {"url", "token"});
  if (!a) return fail(a.error());
  // open_dashboard may be an empty std::function in a host without windows, and calling it then
  // would throw. Argument errors still come first.
  if (!services.open_dashboard) return fail("window: no window system in this host");
  return to_json(services.open_dashboard((*a)[0], (*a)[1]));
}

// `run` returns its outcome and never sees the responder, so the same function form serves both
// ways of running; `asynchronous` alone selects between them.
struct Command {
  std::string_view name;
  Result<Json> (*run)(const Json& args, HostServices& services);
  bool asynchronous;
};

// A new command needs an entry here to be reachable. Its name must have no '.', because the bridge
// sends dotted names to the built-in table instead.
constexpr std::array kCommands = {
    Command{"save_token", save_token, false},
    Command{"load_token", load_token, false},
    Command{"clear_token", clear_token, false},
    Command{"is_installed", is_installed, false},
    Command{"installed_versions", installed_versions, false},
    Command{"module_path", module_path, false},
    Command{"install_module", install_module, true},
    Command{"run_module", run_module, true},
    Command{"uninstall_module", uninstall_module, false},
    Command{"open_dashboard", open_dashboard, true},
};

}  // namespace

// Also the text for a built-in operation that is in the table but has no handler.
std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(std::string_view name, const Json& args, Responder respond,
                      HostServices& services) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    if (!command.asynchronous) {
      // The arguments can be passed by reference because the command finishes before this function
      // returns.
      respond(command.run(args, services));
      return true;
    }
    // The task owns its copy of the arguments and the responder; nobody keeps a handle to it.
    auto run = command.run;
    // `respond` is copied, not moved, because the failure branch below still needs it. `services`
    // is captured by reference, so it must outlive every task started here.
    bool started = services.tasks.spawn(
        [run, args = Json(args), respond, &services]() { respond(run(args, services)); });
    if (!started) respond(fail("failed to start a task for " + std::string(name)));
    // True even when the task did not start: the name was known and the responder already has the
    // error, so the caller must not answer again.
    return true;
  }
  return false;
}

}  // namespace kavelo::host
