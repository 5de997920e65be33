#include "modules/install/version_staging.h"

#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "modules/install/folder_exchange.h"
#include "modules/install/module_folder_writer.h"
#include "modules/install/staging_cleanup.h"
#include "modules/install/tree_removal.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

namespace {

// A fresh folder beside `model` with its permissions, under a name no other install uses.
Result<StagingFolder> make_staging_folder(const fs::path& model) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        std::string(kStagingPrefix) + std::to_string(random() % 1'000'000'000'000ULL);
    auto made = StagingFolder::make(model, name);
    if (!made) return fail(made.error());
    if (*made) return std::move(**made);
  }
  return fail(describe(std::make_error_code(std::errc::file_exists)));
}

// Mirrors `from` into the empty staging folder: folders made, files hard-linked (copied where the
// file system has no hard links), symbolic links copied as links. Other kinds are left out.
// Everything goes in through the staging folder's own handle.
Status mirror_with_links(const fs::path& from, const VersionStaging& to, const fs::path& skip) {
  ModuleFolderWriter writer(to, skip);
  std::error_code error;
  fs::recursive_directory_iterator it(from, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& source = it->path();
    if (source == skip) continue;
    std::vector<std::string> components;
    for (const auto& part : source.lexically_relative(from)) {
      std::u8string name = part.u8string();
      components.emplace_back(name.begin(), name.end());
    }
    fs::file_status status = it->symlink_status(error);
    if (error) break;
    Status made;
    if (fs::is_symlink(status)) {
      made = writer.copy_link(components, source);
    } else if (fs::is_directory(status)) {
      made = writer.make_folder(components);
    } else if (fs::is_regular_file(status)) {
      made = writer.link_file(components, source);
    }
    if (!made) return made;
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
  if (auto mirrored = mirror_with_links(resolved, result, resolved_skip); !mirrored) {
    return fail(mirrored.error());
  }
  return result;
}

VersionStaging::VersionStaging(VersionStaging&& other) noexcept
    : module_folder_(std::move(other.module_folder_)),
      staging_(std::move(other.staging_)),
      held_(std::move(other.held_)),
      moved_(std::exchange(other.moved_, true)) {}

VersionStaging::~VersionStaging() {
  if (moved_) return;
  held_.close();  // Windows removes no folder that is held
  discard_tree(staging_);
}

Status VersionStaging::put_in_place() {
  return exchange_folders(module_folder_, held_);
}

}  // namespace kavelo::modules
