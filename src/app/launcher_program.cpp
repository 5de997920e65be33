#include "app/launcher_program.h"

#include <cstdlib>

#include "core/program_identity.h"
#include "core/task_runtime.h"
#include "dashboard/dashboard_window.h"
#include "host/app_identity.h"
#include "host/embedded_page.h"
#include "host/startup.h"
#include "modules/install/deferred_removal.h"
#include "update/update_task.h"

namespace kavelo::app {

namespace {

update::UpdateSettings update_settings() {
  update::UpdateSettings settings = update::default_update_settings();
#ifdef KAVELO_WEBDRIVER
  // Test builds only: the end-to-end tests point the self-update at their own service and key.
  if (const char* endpoint = std::getenv("KAVELO_TEST_UPDATE_ENDPOINT"))
    settings.endpoint = endpoint;
  if (const char* key = std::getenv("KAVELO_TEST_UPDATE_PUBKEY")) settings.public_key = key;
#endif
  return settings;
}

}  // namespace

shell::ShellConfig launcher_shell_config() {
  return shell::ShellConfig{
      .program_name = std::string(host::kProductName),
      .application_id = std::string(host::kIdentifier),
      .page_scheme = std::string(host::kPageScheme),
      .page_origin = std::string(host::kPageOrigin),
      .serve_page = [](std::string_view path) -> std::optional<shell::PageResource> {
        return host::serve_embedded(path);
      },
      .window_icon = {host::window_icon_rgba(), host::kWindowIconSize, host::kWindowIconSize},
      .dialog_owner_label = std::string(host::kMainWindowLabel),
  };
}

std::string version_line() {
  return std::string(host::kProductName) + " " + std::string(build::program_version());
}

int run_launcher_program(shell::Shell& desktop, host::LauncherInstance& instance,
                         const host::FatalHandler& fatal) {
  // Lives as long as the process: tasks are never waited for, quitting ends them with it.
  auto* tasks = new TaskRuntime;
  host::HostServices services{
      .events = desktop.events(),
      .tasks = *tasks,
      .open_dashboard =
          [&desktop](const std::string& url, const std::string& token) {
            return dashboard::open_dashboard(desktop, url, token);
          },
  };
  const host::UpdateStarter start_update = [&desktop, tasks] {
    return tasks->spawn([&desktop] {
      update::run_update_task(update_settings(), desktop.events(),
                              [&desktop] { desktop.restart(); });
    });
  };
  int status = host::run_launcher(desktop, services, start_update, fatal, [&desktop, &instance] {
    instance.answer_later_starts([&desktop] { return host::reveal_for_later_start(desktop); });
  });
  // Quitting does not wait for a long removal of replaced versions: the next install clears
  // what is left.
  modules::stop_removals();
  return status;
}

}  // namespace kavelo::app
