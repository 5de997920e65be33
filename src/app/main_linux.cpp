// The launcher program: the host assembled on the desktop shell, one per user. The command line is
// read for "--version" only (a test build's shell also looks for its WebDriver switch,
// "--automation").
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/program_identity.h"

#include "core/task_runtime.h"
#include "dashboard/dashboard_window.h"
#include "host/app_identity.h"
#include "host/embedded_page.h"
#include "host/launcher_instance.h"
#include "host/startup.h"
#include "shell/desktop_shell.h"
#include "update/update_task.h"

namespace {

using namespace kavelo;

shell::ShellConfig shell_config() {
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

int main(int argc, char** argv) {
  // Answered without a display, so that an installation can be checked from a terminal.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s\n", std::string(host::kProductName).c_str(),
                std::string(build::program_version()).c_str());
    return 0;
  }
  // A launcher already running for this user reveals its main window, and this start ends before
  // it opens a window or a tray icon of its own.
  auto instance = host::LauncherInstance::claim(host::launcher_instance_folder());
  if (!instance)
    host::exit_with_fatal_error("error while running the launcher: " + instance.error());
  if (!*instance) return 0;

  auto made = shell::make_desktop_shell(shell_config());
  if (!made) host::exit_with_fatal_error("error while running the launcher: " + made.error());
  shell::Shell& desktop = **made;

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

  const int code = host::run_launcher(
      desktop, services, start_update, host::exit_with_fatal_error, [&desktop, &instance] {
        (*instance)->answer_later_starts(
            [&desktop] { return host::reveal_for_later_start(desktop); });
      });
  // Nothing is shut down beyond the shell: module workers, their relay threads and unfinished
  // tasks are left as they are, so the process ends here without running destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}
