#pragma once
// The vocabulary shared by the host and its page (ui/app.js): the commands the page calls, with
// their argument keys as the page writes them (camelCase), and the events the host broadcasts,
// with their payload fields. The page is written against these exact texts, so the dispatcher,
// the senders of events and the page all take them from here, and a test holds ui/app.js against
// the tables below. Renaming one breaks the page; adding one means the page learns it too.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace kavelo::page_protocol {

namespace command {
inline constexpr std::string_view kSaveToken = "save_token";
inline constexpr std::string_view kLoadToken = "load_token";
inline constexpr std::string_view kClearToken = "clear_token";
inline constexpr std::string_view kIsInstalled = "is_installed";
inline constexpr std::string_view kInstalledVersions = "installed_versions";
inline constexpr std::string_view kModulePath = "module_path";
inline constexpr std::string_view kInstallModule = "install_module";
inline constexpr std::string_view kRunModule = "run_module";
inline constexpr std::string_view kUninstallModule = "uninstall_module";
inline constexpr std::string_view kOpenDashboard = "open_dashboard";
}  // namespace command

// Argument keys of the commands.
namespace key {
inline constexpr std::string_view kToken = "token";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kDownloadUrl = "downloadUrl";
inline constexpr std::string_view kExpectedSha256 = "expectedSha256";
inline constexpr std::string_view kEnvVars = "envVars";
inline constexpr std::string_view kUrl = "url";
}  // namespace key

namespace event {
inline constexpr std::string_view kInstallProgress = "install-progress";
inline constexpr std::string_view kModuleLog = "module-log";
inline constexpr std::string_view kUpdateStart = "update-start";
inline constexpr std::string_view kUpdateCountdown = "update-countdown";
inline constexpr std::string_view kUpdateProgress = "update-progress";
inline constexpr std::string_view kUpdateNone = "update-none";
inline constexpr std::string_view kUpdateError = "update-error";
}  // namespace event

// Fields of the events' payloads.
namespace field {
inline constexpr std::string_view kReceived = "received";
inline constexpr std::string_view kTotal = "total";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kStream = "stream";
inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kCurrent = "current";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kSecondsLeft = "n";
inline constexpr std::string_view kDownloaded = "downloaded";
}  // namespace field

// The values of a "module-log" event's `stream`: the page shows the "stderr" lines.
namespace stream {
inline constexpr std::string_view kStdout = "stdout";
inline constexpr std::string_view kStderr = "stderr";
inline constexpr std::string_view kExit = "exit";
}  // namespace stream

// A short fixed list (a command's arguments, an event's fields), usable in constant expressions.
template <class T, std::size_t Capacity>
class ShortList {
 public:
  constexpr ShortList(std::initializer_list<T> items) {
    for (const T& item : items) items_[size_++] = item;
  }
  constexpr const T* begin() const { return items_.data(); }
  constexpr const T* end() const { return items_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }

 private:
  std::array<T, Capacity> items_{};
  std::size_t size_ = 0;
};

enum class ArgumentType {
  kString,     // a JSON string, the empty one included
  kStringMap,  // a JSON object whose every value is a string
};

struct Argument {
  std::string_view key;
  ArgumentType type = ArgumentType::kString;
};

enum class RunsOn {
  kUiThread,  // to completion on the calling (UI) thread, before the dispatcher returns
  kTask,      // on a task of its own; the dispatcher returns at once
};

struct Command {
  std::string_view name;
  RunsOn runs_on;
  // Every one is required, and they are checked in this order: the first bad one decides the
  // error.
  ShortList<Argument, 5> arguments;
};

inline constexpr std::array kCommands = {
    Command{command::kSaveToken, RunsOn::kUiThread, {{key::kToken}}},
    Command{command::kLoadToken, RunsOn::kUiThread, {}},
    Command{command::kClearToken, RunsOn::kUiThread, {}},
    Command{command::kIsInstalled, RunsOn::kUiThread, {{key::kId}, {key::kVersion}}},
    Command{command::kInstalledVersions, RunsOn::kUiThread, {{key::kId}}},
    Command{command::kModulePath, RunsOn::kUiThread, {{key::kId}, {key::kVersion}}},
    Command{
        command::kInstallModule,
        RunsOn::kTask,
        {{key::kId}, {key::kVersion}, {key::kDownloadUrl}, {key::kToken}, {key::kExpectedSha256}}},
    Command{command::kRunModule,
            RunsOn::kTask,
            {{key::kId}, {key::kVersion}, {key::kEnvVars, ArgumentType::kStringMap}}},
    Command{command::kUninstallModule, RunsOn::kUiThread, {{key::kId}, {key::kVersion}}},
    Command{command::kOpenDashboard, RunsOn::kTask, {{key::kUrl}, {key::kToken}}},
};

struct Event {
  std::string_view name;
  // The payload's fields in the order they are sent; none for a null payload.
  ShortList<std::string_view, 3> fields;
};

inline constexpr std::array kEvents = {
    Event{event::kInstallProgress, {field::kReceived, field::kTotal, field::kId}},
    Event{event::kModuleLog, {field::kId, field::kStream, field::kLine}},
    Event{event::kUpdateStart, {field::kCurrent, field::kVersion}},
    Event{event::kUpdateCountdown, {field::kSecondsLeft}},
    Event{event::kUpdateProgress, {field::kDownloaded, field::kTotal}},
    Event{event::kUpdateNone, {}},
    Event{event::kUpdateError, {}},
};

// The entry of a command or event by its exact name, or nullptr.
constexpr const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

constexpr const Event* find_event(std::string_view name) {
  for (const Event& event : kEvents) {
    if (event.name == name) return &event;
  }
  return nullptr;
}

}  // namespace kavelo::page_protocol
