/*
 * Runs one update attempt from start to end on the calling thread and turns its outcome into log
 * lines, page events and the returned result. Control stops at the first step that settles the
 * matter: a packaged installation, unusable settings, a failed check, nothing newer, or a failed
 * installation. The package is fetched after the countdown, so the page hears of the new version
 * before any progress event. A restart follows a successful installation alone.
 */
#include "update/update_task.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/page_protocol.h"
#include "core/program_identity.h"
#include "core/system_paths.h"
#include "kavelo/build_settings.h"
#include "update/handover.h"
#include "update/package_manager.h"
#include "update/platform.h"
#include "update/update_log.h"
#include "update/updater.h"

namespace kavelo::update {
namespace {

using namespace std::chrono_literals;

// 0.4 s here plus five steps of 1 s make a wait of 5.4 s before the download starts.
constexpr auto kAnnouncementRepeat = 400ms;
constexpr int kCountdownSeconds = 5;

// Tells the page twice (a page still loading may miss the first), then counts down a second per
// step; the pause after the last number is taken too.
void announce_and_count_down(EventSink& events, const std::string& current,
                             const std::string& next) {
  Json announcement = {{page_protocol::field::kCurrent, current},
                       {page_protocol::field::kVersion, next}};
  events.emit(page_protocol::event::kUpdateStart, announcement);
  std::this_thread::sleep_for(kAnnouncementRepeat);
  events.emit(page_protocol::event::kUpdateStart, announcement);
  // Emits 5, 4, 3, 2, 1; the loop stops before 0, so the page gets no zero from here.
  for (int n = kCountdownSeconds; n >= 1; --n) {
    events.emit(page_protocol::event::kUpdateCountdown,
                Json{{page_protocol::field::kSecondsLeft, n}});
    std::this_thread::sleep_for(1s);
  }
}

// A configured path wins over the running executable; only the lookup of the latter can fail, and
// the callers decide what that means.
Result<std::filesystem::path> install_target(const UpdateSettings& settings) {
  if (!settings.install_target.empty()) return settings.install_target;
  return running_executable();
}

Status download_and_install(const Updater& updater, const Release& release,
                            const UpdateSettings& settings, EventSink& events) {
  // The handler is given piece lengths, not a running sum, so the sum is kept here: pieces of 1000
  // and 500 bytes report 1000, then 1500. The total is 0 when the answer gave no length.
  std::uint64_t downloaded = 0;
  auto package =
      updater.download_verified(release, [&](std::uint64_t piece_length, std::uint64_t total) {
        downloaded += piece_length;
        events.emit(page_protocol::event::kUpdateProgress,
                    Json{{page_protocol::field::kDownloaded, downloaded},
                         {page_protocol::field::kTotal, total}});
      });
  if (!package) return fail(package.error());
  auto target = install_target(settings);
  if (!target) return fail(target.error());
  return install_package(*package, *target);
}

}  // namespace

UpdateSettings default_update_settings() {
  return UpdateSettings{
      .endpoint = std::string(build::kServiceUrl) + "/downloads/latest.json",
      .public_key = std::string(build::update_public_key()),
      .current_version = std::string(build::program_version()),
      .install_target = {},
  };
}

UpdateOutcome run_update_task(const UpdateSettings& settings, EventSink& events,
                              const std::function<void()>& restart) {
  UpdateLog log(update_log_path());
  log.write("updater: start");

  // A launcher that the package manager installed is updated by it, never by itself.
  if (auto target = install_target(settings); target && updated_by_package_manager(*target)) {
    // An unknown target skips this branch: the check goes on, and download_and_install reports the
    // failure if the lookup fails again there.
    log.write("updater: updates come through the package manager");
    events.emit(page_protocol::event::kUpdateNone, Json());
    return {UpdateResult::kNoUpdate, ""};
  }

  auto updater = Updater::create(UpdaterConfig{.endpoint = settings.endpoint,
                                               .public_key = settings.public_key,
                                               .current_version = settings.current_version,
                                               .manifest_limit = settings.manifest_limit,
                                               .package_limit = settings.package_limit});
  if (!updater) {
    // No event: the page stops waiting for the verdict on its own.
    log.write("updater() err: " + updater.error());
    return {UpdateResult::kNotSetUp, "updater() err: " + updater.error()};
  }

  auto found = updater->check();
  if (!found) {
    log.write("check err: " + found.error());
    events.emit(page_protocol::event::kUpdateNone, Json());
    return {UpdateResult::kCheckFailed, "check err: " + found.error()};
  }
  // Two layers: the Result holds a failure, while the optional inside it is empty when no release
  // is on offer.
  if (!*found) {
    log.write("check: no update");
    events.emit(page_protocol::event::kUpdateNone, Json());
    return {UpdateResult::kNoUpdate, ""};
  }

  // Refers into `found`, which must stay alive and unmoved until the installation is over.
  const Release& release = **found;
  std::string next = release.version.text();
  log.write("check: update " + settings.current_version + " -> " + next);
  announce_and_count_down(events, settings.current_version, next);

  Status installed = download_and_install(*updater, release, settings, events);
  // The cause goes to the log too, so that a refused package (too large, badly signed) is
  // understood without a debugger.
  if (!installed) log.write("install err: " + installed.error());
  log.write(std::string("install ok: ") + (installed ? "true" : "false"));
  if (!installed) {
    events.emit(page_protocol::event::kUpdateError, Json());
    return {UpdateResult::kInstallFailed, "install: " + installed.error()};
  }
  // Calling an empty std::function throws std::bad_function_call, hence the test.
  if (restart) restart();
  return {UpdateResult::kInstalled, ""};
}

}  // namespace kavelo::update
