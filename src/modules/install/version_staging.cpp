#include "modules/install/version_staging.h"

#include <system_error>
#include <utility>

#include "core/os_error.h"
#include "modules/install/deferred_removal.h"
#include "modules/install/folder_exchange.h"
#include "modules/install/installed_files.h"
#include "modules/install/staging_cleanup.h"
#include "modules/install/tree_removal.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

namespace {

// A fresh folder beside `model` with its permissions, under a name no other install uses.
Result<StagingFolder> make_staging_folder(const fs::path& model) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto made = StagingFolder::make(model, random_staging_name());
    if (!made) return fail(made.error());
    if (*made) return std::move(**made);
  }
  return fail(describe(std::make_error_code(std::errc::file_exists)));
}

// Whether `folder` holds anything but `skip`.
bool holds_more_than(const fs::path& folder, const fs::path& skip) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path() != skip) return true;
  }
  return false;
}

}  // namespace

Result<VersionStaging> VersionStaging::begin(const fs::path& module_folder, const fs::path& skip) {
  std::error_code error;
  fs::create_directories(module_folder, error);
  if (error) return fail(describe(error));
  // A module folder that is a link (the user's own arrangement) is staged beside its target, so
  // the link stays and points at the new copy.
  fs::path resolved = fs::canonical(module_folder, error);
  if (error) return fail(describe(error));
  remove_staging_folders(resolved.parent_path());
  auto staging = make_staging_folder(resolved);
  if (!staging) return fail(staging.error());
  VersionStaging result(resolved, std::move(*staging));
  result.skip_ = resolved / skip.filename();
  result.installed_ = holds_more_than(resolved, result.skip_);
  return result;
}

Status VersionStaging::keep_installed_files() {
  if (!installed_) return {};
  return link_missing_files(module_folder_, *this, skip_);
}

VersionStaging::VersionStaging(VersionStaging&& other) noexcept
    : module_folder_(std::move(other.module_folder_)),
      staging_(std::move(other.staging_)),
      skip_(std::move(other.skip_)),
      installed_(other.installed_),
      held_(std::move(other.held_)),
      moved_(std::exchange(other.moved_, true)) {}

VersionStaging::~VersionStaging() {
  if (moved_) return;
  held_.close();  // Windows removes no folder that is held
  discard_tree(staging_);
}

Status VersionStaging::put_in_place() {
  if (auto placed = exchange_folders(module_folder_, held_); !placed) return placed;
  // The earlier copy now has the staging name: it has left the id folder's versions, and what it
  // holds is freed after the answer.
  moved_ = true;
  held_.close();
  remove_staged_after_answer(staging_);
  return {};
}

}  // namespace kavelo::modules
