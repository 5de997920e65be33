#include "modules/version_staging.h"

#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "modules/folder_exchange.h"
#include "modules/module_paths.h"
#include "modules/staging_cleanup.h"
#include "modules/tree_removal.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

namespace {

// A fresh folder beside `model` with its permissions, under a name no other install uses.
Result<fs::path> make_staging_folder(const fs::path& model) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = model.parent_path() / (std::string(kStagingPrefix) +
                                                std::to_string(random() % 1'000'000'000'000ULL));
    std::error_code error;
    if (fs::create_directory(candidate, model, error)) return candidate;
    if (error) return fail(describe(error));
  }
  return fail(describe(std::make_error_code(std::errc::file_exists)));
}

// Mirrors `from` into the empty folder `to`: folders made, files hard-linked (copied where the
// file system has no hard links), symbolic links copied as links. Other kinds are left out.
Status mirror_with_links(const fs::path& from, const fs::path& to, const fs::path& skip) {
  std::error_code error;
  fs::recursive_directory_iterator it(from, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& source = it->path();
    if (source == skip) continue;
    fs::path copy = to / source.lexically_relative(from);
    fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(source, copy, error);
    } else if (fs::is_directory(status)) {
      fs::create_directory(copy, source, error);
    } else if (fs::is_regular_file(status)) {
      fs::create_hard_link(source, copy, error);
      if (error) fs::copy_file(source, copy, error = {});
    }
    if (error) break;
  }
  if (error) return fail(describe(error));
  return {};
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
  fs::path resolved_skip = resolved / skip.filename();
  if (auto mirrored = mirror_with_links(resolved, result.staging_, resolved_skip); !mirrored) {
    return fail(mirrored.error());
  }
  return result;
}

VersionStaging::VersionStaging(VersionStaging&& other) noexcept
    : module_folder_(std::move(other.module_folder_)),
      staging_(std::move(other.staging_)),
      moved_(std::exchange(other.moved_, true)) {}

VersionStaging::~VersionStaging() {
  if (!moved_) (void)remove_tree(staging_);
}

Status VersionStaging::put_in_place() {
  return exchange_folders(module_folder_, staging_);
}

}  // namespace kavelo::modules
