/*
 * Checks a run request step by step, from the module reference through the entry script and the
 * variables to the interpreter, and hands a complete launch plan to start_worker once all of them
 * pass. A refusal at one of these checks therefore leaves no process behind. Name matching, path
 * style and interpreter file name come in as constants, which keeps the sequence itself free of
 * platform cases.
 */
#include "modules/runner/runner.h"

#include <filesystem>
#include <system_error>

#include "core/path_text.h"
#include "core/system_paths.h"
#include "modules/module_paths.h"
#include "modules/runner/worker_launch.h"
#include "modules/runner/worker_threads.h"

namespace kavelo::modules {

namespace {

constexpr std::string_view kSearchVariable = "PATH";

}  // namespace

Result<std::uint32_t> run_module(const std::string& id, const std::string& version,
                                 const EnvVars& env_vars, EventSink& events) {
  auto folder = module_folder(id, version);
  if (!folder) return fail(folder.error());
  std::error_code error;
  // The worker runs in the module folder, so a relative entry path would point elsewhere there.
  fs::path absolute_folder = fs::absolute(*folder, error);
  if (error) return fail("entrypoint_missing");
  fs::path entry = absolute_folder / kEntryScript;
  // A missing script, a folder of that name and a failed lookup all give false, so they share one
  // error.
  if (!fs::is_regular_file(entry, error)) return fail("entrypoint_missing");

  // No environment can carry a NUL; refuse before anything is looked up or started.
  if (holds_nul(env_vars)) return fail(spawn_error("nul byte found in provided data"));

  std::vector<std::string> environment = launcher_environment();
  SearchPlaces places{
      .worker_path = find_variable(env_vars, kSearchVariable, kVariableNameMatch),
      .launcher_folder = launcher_folder(),
      .system_folders = system_folders(),
      .launcher_path = find_entry(environment, kSearchVariable, kVariableNameMatch),
  };
  auto program =
      find_program(search_folders(places, kPathStyle), kInterpreterFile, is_program_file);
  if (!program) return fail(spawn_error("program not found"));

  // The environment is moved from only here, after the PATH lookup above has read it.
  return start_worker(
      {.program = *program,
       .entry = entry,
       .folder = absolute_folder,
       .environment = apply_variables(std::move(environment), env_vars, kVariableNameMatch)},
      id, events);
}

void wait_for_workers() {
  wait_for_companion_threads();
}

std::optional<std::string> launcher_folder() {
  auto executable = running_executable();
  // An empty answer is no error: search_folders then leaves this place out.
  if (!executable || !executable->is_absolute()) return std::nullopt;
  return path_utf8(executable->parent_path());
}

}  // namespace kavelo::modules
