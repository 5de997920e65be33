#include "modules/extract.h"

#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "modules/module_folder_writer.h"
#include "modules/tree_removal.h"
#include "modules/version_staging.h"
#include "zip/zip_entry_names.h"
#include "zip/zip_reader.h"

namespace kavelo::modules {

namespace fs = std::filesystem;
using zip::entry_target;
using zip::EntryPlacement;
using zip::lies_within;
using zip::place_entry;
using zip::quoted_path;
using zip::ZipArchive;
using zip::ZipEntry;

namespace {

// Large pieces keep the decoders in their fast loops and the writes few.
constexpr std::size_t kCopyBufferSize = 1024 * 1024;

std::unexpected<std::string> indexed_failure(std::string_view tag, std::uint64_t index,
                                             std::string_view detail) {
  return fail(std::string(tag) + "_" + std::to_string(index) + ": " + std::string(detail));
}

Status copy_content(ZipEntry& entry, OutputFile& file, std::span<std::uint8_t> buffer) {
  for (;;) {
    auto count = entry.read(buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return file.close();
    if (auto written = file.write(buffer.first(*count)); !written) return written;
  }
}

class Unpacker {
 public:
  // Entries are checked against the module folder and written into `write_root`, its staging
  // folder.
  Unpacker(ZipArchive& archive, const fs::path& module_folder, const fs::path& write_root,
           const fs::path& temporary_archive)
      : archive_(archive),
        module_folder_(module_folder),
        writer_(write_root, temporary_archive),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kCopyBufferSize)) {}

  Status unpack_all() {
    std::uint64_t count = archive_.entry_count();
    for (std::uint64_t index = 0; index < count; ++index) {
      if (auto ok = unpack(index); !ok) return ok;
    }
    return {};
  }

  ModuleFolderWriter& writer() { return writer_; }

 private:
  Status unpack(std::uint64_t index) {
    auto entry = archive_.open_entry(index);
    if (!entry) return indexed_failure("zip_entry", index, entry.error());

    EntryPlacement placement = place_entry(entry->name());
    switch (placement.verdict) {
      case EntryPlacement::Verdict::kSkip:
        return {};
      case EntryPlacement::Verdict::kParentDir:
        return fail("zip_slip_blocked: index=" + std::to_string(index) + " component=ParentDir");
      case EntryPlacement::Verdict::kWrite:
        break;
    }
    fs::path target = entry_target(module_folder_, placement.components);
    if (!lies_within(target, module_folder_)) {
      return fail("zip_slip_blocked: out_path=" + quoted_path(target) +
                  " escapes dir=" + quoted_path(module_folder_));
    }

    std::span<const std::string> components(placement.components);
    if (placement.directory) {
      if (auto made = writer_.make_folder(components); !made) {
        return indexed_failure("mkdir", index, made.error());
      }
      return {};
    }
    if (!components.empty()) {
      if (auto made = writer_.make_folder(components.first(components.size() - 1)); !made) {
        return indexed_failure("mkparent", index, made.error());
      }
    }
    auto file = writer_.create_file(components);
    if (!file) return indexed_failure("write", index, file.error());
    if (auto copied = copy_content(*entry, *file, {buffer_.get(), kCopyBufferSize}); !copied) {
      return indexed_failure("copy", index, copied.error());
    }
    return {};
  }

  ZipArchive& archive_;
  const fs::path& module_folder_;
  ModuleFolderWriter writer_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// Removes every folder of the id folder but the one named `version`, links to folders as links.
// The folder just unpacked is recognised by its identity too, so that a file system that ignores
// letter case cannot make it go under a differently written name.
void remove_other_versions(const fs::path& id_folder, const std::string& version,
                           const fs::path& module_folder) {
  std::error_code error;
  fs::directory_iterator it(id_folder, error);
  if (error) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code item_error;
    fs::file_status own = it->symlink_status(item_error);
    if (item_error) continue;
    bool link = fs::is_symlink(own);
    fs::file_status followed = link ? it->status(item_error) : own;
    if (item_error || !fs::is_directory(followed)) continue;
    if (it->path().filename().string() == version) continue;
    if (!link) {
      bool same = fs::equivalent(it->path(), module_folder, item_error);
      if (item_error || same) continue;
    }
    doomed.push_back(it->path());
  }
  for (const auto& folder : doomed) (void)remove_tree(folder);
}

}  // namespace

Status finish_install(const fs::path& temporary_archive, const fs::path& module_folder,
                      const fs::path& id_folder, const std::string& version) {
  auto file = open_archive_for_reading(temporary_archive);
  if (!file) return fail("zip_open: " + file.error());
  auto archive = ZipArchive::open(std::move(*file));
  if (!archive) return fail("zip_parse: " + archive.error());

  // Nothing reaches the module folder until every entry is unpacked; the staging folder goes on
  // any failure (when `staging` goes), leaving the folder as it was.
  auto staging = VersionStaging::begin(module_folder, temporary_archive);
  if (!staging) return fail("mkdir: " + staging.error());
  Unpacker unpacker(**archive, module_folder, staging->folder(), temporary_archive);
  if (auto ok = unpacker.unpack_all(); !ok) return ok;

  // The archive is still open; on every platform the name can go while it is being read.
  unpacker.writer().delete_temporary_archive();
  unpacker.writer().close_folders();
  // The archive is released before the folders change places: on Windows a folder whose file is
  // still open (if only to be deleted) cannot be removed, so the replaced one would stay behind.
  archive->reset();
  if (auto placed = staging->put_in_place(); !placed) return fail("rename: " + placed.error());
  remove_other_versions(id_folder, version, module_folder);
  return {};
}

}  // namespace kavelo::modules
