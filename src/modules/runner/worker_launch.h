#pragma once
// What the platform layer provides to start a worker (runner_posix.cpp, runner_win.cpp). The
// steps that are the same everywhere live in runner.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "modules/runner/program_search.h"
#include "modules/runner/worker_environment.h"

namespace kavelo::modules {

// The worker as it is to be started.
struct LaunchPlan {
  std::filesystem::path program;         // the interpreter that was found
  std::filesystem::path entry;           // its one argument: the absolute entry script path
  std::filesystem::path folder;          // the working folder: the module folder
  std::vector<std::string> environment;  // "NAME=value" entries
};

// The rules of the platform.
extern const NameMatch kVariableNameMatch;
extern const PathStyle kPathStyle;
extern const std::string_view kInterpreterFile;

// A copy of the launcher's own environment, as "NAME=value" entries.
std::vector<std::string> launcher_environment();
// The folder that holds the launcher's own executable, when it can be found (portable, in
// runner.cpp: the executable comes from core/system_paths.h).
std::optional<std::string> launcher_folder();
// Windows: the system folder and the Windows folder. Empty elsewhere.
std::vector<std::string> system_folders();
// Whether a found file can serve as the interpreter.
bool is_program_file(const std::filesystem::path& path);

// Starts the worker and its three companion threads; answers the process id.
Result<std::uint32_t> start_worker(const LaunchPlan& plan, const std::string& id,
                                   EventSink& events);

// A start failure as the page sees it: "spawn: " and the detail.
inline std::string spawn_error(std::string_view detail) {
  return "spawn: " + std::string(detail);
}

}  // namespace kavelo::modules
