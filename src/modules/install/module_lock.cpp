/*
 * Both ways of taking a module's lock first build the same path, making the lock folder when it is
 * absent; they differ in whether they wait and in whether a failure keeps its description.
 */
#include "modules/install/module_lock.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

namespace {

Result<fs::path> lock_file(std::string_view id) {
  const fs::path folder = modules_root() / kLockFolder;
  std::error_code error;
  // A folder that already exists sets no error, so this can run before each lock.
  fs::create_directories(folder, error);
  if (error) return fail("mkdir: " + describe(error));
  return folder / path_from_utf8(std::string(id));
}

}  // namespace

Result<FileLock> lock_module(std::string_view id) {
  auto path = lock_file(id);
  if (!path) return fail(path.error());
  auto lock = FileLock::acquire(*path);
  if (!lock) return fail("lock: " + lock.error());
  return std::move(*lock);
}

std::optional<FileLock> try_lock_module(std::string_view id) {
  auto path = lock_file(id);
  if (!path) return std::nullopt;
  auto lock = FileLock::try_acquire(*path);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

}  // namespace kavelo::modules
