#include "modules/install/extract.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "modules/install/deferred_removal.h"
#include "modules/install/early_unpacking.h"
#include "modules/install/entry_overlaps.h"
#include "modules/install/entry_unpacking.h"
#include "modules/install/module_folder_writer.h"
#include "modules/install/tree_removal.h"
#include "modules/install/version_staging.h"
#include "modules/module_paths.h"
#include "zip/zip_entry_names.h"
#include "zip/zip_reader.h"

namespace kavelo::modules {

namespace fs = std::filesystem;
using zip::EntryPlacement;
using zip::place_entry;
using zip::ZipArchive;
using zip::ZipEntry;

namespace {

// A file entry whose folders are made, left to be written by whichever thread takes it.
struct FileJob {
  std::uint64_t index;
  std::uint64_t size;
  std::vector<std::string> components;
};

// The failure of the lowest index seen so far: the one that unpacking in order would have met
// first, since an entry's outcome never depends on the entries after it.
class FirstFailure {
 public:
  bool precedes(std::uint64_t index) const { return first_index_.load() < index; }

  void record(std::uint64_t index, std::string text) {
    std::lock_guard lock(mutex_);
    if (index >= first_index_.load()) return;
    first_index_.store(index);
    text_ = std::move(text);
  }

  Status status() const {
    if (first_index_.load() == kNone) return {};
    return fail(text_);
  }

 private:
  static constexpr std::uint64_t kNone = UINT64_MAX;
  std::atomic<std::uint64_t> first_index_{kNone};
  std::mutex mutex_;
  std::string text_;
};

// Writes file entries on one thread: its own reader of the archive, its own open folders and its
// own copy buffer, so that threads share nothing but the staging folder.
class FileEntryWriter {
 public:
  FileEntryWriter(ZipArchive& archive, const VersionStaging& staging,
                  const fs::path& temporary_archive)
      : archive_(archive),
        writer_(staging, temporary_archive),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kCopyBufferSize)) {}

  ModuleFolderWriter& writer() { return writer_; }

  // Creates the file (its folder already made) and copies the open entry into it.
  Status write(ZipEntry& entry, std::uint64_t index, std::span<const std::string> components) {
    return write_file_entry(entry, index, components, writer_, {buffer_.get(), kCopyBufferSize});
  }

  Status write(const FileJob& job) {
    auto entry = archive_.open_entry(job.index);
    if (!entry) return indexed_failure("zip_entry", job.index, entry.error());
    return write(*entry, job.index, job.components);
  }

  // Takes jobs until none is left, passing over those after an entry that already failed.
  void work(std::span<const FileJob> jobs, std::atomic<std::size_t>& next, FirstFailure& failure) {
    for (std::size_t taken = next++; taken < jobs.size(); taken = next++) {
      const FileJob& job = jobs[taken];
      if (failure.precedes(job.index)) continue;
      if (auto written = write(job); !written) failure.record(job.index, written.error());
    }
  }

 private:
  ZipArchive& archive_;
  ModuleFolderWriter writer_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

class Unpacker {
 public:
  // Entries are checked against the module folder and written into `staging`, its staging
  // folder.
  Unpacker(ZipArchive& archive, const fs::path& module_folder, const VersionStaging& staging,
           const fs::path& temporary_archive)
      : archive_(archive),
        module_folder_(module_folder),
        staging_(staging),
        temporary_archive_(temporary_archive),
        main_(archive, staging, temporary_archive) {}

  // Entries are judged, and their folders made, in order on this thread; the contents of file
  // entries are then written by a few threads, largest first so that one big file does not end
  // last. Archives whose entries need the same path are unpacked wholly in order instead. The
  // entries are taken a window of the archive's records at a time (their jobs written before
  // the next window is judged), so that what is held does not grow with the archive.
  Status unpack_all() {
    std::uint64_t count = archive_.entry_count();
    unsigned threads = unpack_thread_count();
    std::vector<FileJob> jobs;
    std::vector<FileJob>* deferred = threads > 1 && !entries_overlap(archive_) ? &jobs : nullptr;

    FirstFailure failure;
    for (std::uint64_t index = 0; index < count; ++index) {
      if (index % ZipArchive::kRecordsHeld == 0 && !jobs.empty()) {
        write_in_parallel(jobs, threads, failure);
        jobs.clear();
        if (auto written = failure.status(); !written) return written;
      }
      if (auto ok = unpack(index, place_entry(archive_.entry_name(index)), deferred); !ok) {
        failure.record(index, ok.error());
        break;
      }
    }
    write_in_parallel(jobs, threads, failure);
    return failure.status();
  }

  ModuleFolderWriter& writer() { return main_.writer(); }

 private:
  // Handles the entry at `index` as unpacking in order does, except that a file entry is only
  // checked and its folders made when `deferred` takes its job.
  Status unpack(std::uint64_t index, const EntryPlacement& placement,
                std::vector<FileJob>* deferred) {
    auto entry = archive_.open_entry(index);
    if (!entry) return indexed_failure("zip_entry", index, entry.error());
    auto file_left = prepare_entry(index, placement, module_folder_, main_.writer());
    if (!file_left) return fail(file_left.error());
    if (!*file_left) return {};
    if (deferred != nullptr) {
      deferred->push_back({index, archive_.entry_size(index), placement.components});
      return {};
    }
    return main_.write(*entry, index, placement.components);
  }

  // Writes the jobs on up to `threads` threads, this one among them. A thread that cannot be
  // started, or whose own reader cannot be opened, leaves its share to the others.
  void write_in_parallel(std::vector<FileJob>& jobs, unsigned threads, FirstFailure& failure) {
    if (jobs.empty()) return;
    // Largest first, in index order among equals (a sort needing no temporary buffer).
    std::ranges::sort(jobs, [](const FileJob& a, const FileJob& b) {
      return a.size != b.size ? a.size > b.size : a.index < b.index;
    });
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> helpers;
    std::size_t helper_count = std::min<std::size_t>(threads - 1, jobs.size() / 2);
    for (std::size_t i = 0; i < helper_count; ++i) {
      try {
        helpers.emplace_back([&] {
          auto reader = archive_.open_companion();
          if (!reader) return;
          FileEntryWriter writer(**reader, staging_, temporary_archive_);
          writer.work(jobs, next, failure);
        });
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer hands, same result
      }
    }
    main_.work(jobs, next, failure);
  }

  ZipArchive& archive_;
  const fs::path& module_folder_;
  const VersionStaging& staging_;
  const fs::path& temporary_archive_;
  FileEntryWriter main_;
};

// What the file entries take on disk, each file rounded up to whole blocks. The placements are
// not kept: early unpacking, the usual case, needs them no further.
std::uint64_t space_to_unpack(const ZipArchive& archive) {
  constexpr std::uint64_t kBlock = 4096;
  std::uint64_t total = 0;
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    EntryPlacement placement = place_entry(archive.entry_name(index));
    if (placement.verdict != EntryPlacement::Verdict::kWrite || placement.directory) continue;
    std::uint64_t size = archive.entry_size(index);
    total += size / kBlock * kBlock + (size % kBlock != 0 ? kBlock : 0);
  }
  return total;
}

// Megabytes with one decimal, rounded up or down.
std::string megabytes(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t kTenth = 100'000;
  std::uint64_t tenths = bytes / kTenth + (round_up && bytes % kTenth != 0 ? 1 : 0);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Refuses an unpacking that cannot fit before it starts, rather than fill the disk to its last
// byte and fail at some write. What early unpacking has written is part of what is needed and
// no longer free: its files stay, or its staging folder goes before the archive is unpacked
// again.
Status check_free_space(const fs::path& module_folder, std::uint64_t needed,
                        const EarlyUnpacking* early, const FreeSpaceProbe& free_space) {
  std::optional<std::uint64_t> available = free_space(module_folder);
  if (!available) return {};
  std::uint64_t held = early != nullptr ? early->unpacked_bytes() : 0;
  if (needed <= *available + held) return {};
  return fail("disk_space: unpacking needs " + megabytes(needed, true) + " MB but only " +
              megabytes(*available, false) + " MB are free");
}

// Takes every folder of the id folder but the one named `version` out of it, links to folders as
// links. A folder goes in one rename to a staging name and is freed after the answer
// (deferred_removal.h); where it cannot be renamed it is removed here. The folder just unpacked is
// recognised by its identity too, so that a file system that ignores letter case cannot make it
// go under a differently written name.
void remove_other_versions(const fs::path& id_folder, const std::string& version,
                           const fs::path& module_folder) {
  std::error_code error;
  fs::directory_iterator it(id_folder, error);
  if (error) return;
  std::vector<std::pair<fs::path, bool>> doomed;  // and whether it is a link
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code item_error;
    fs::file_status own = it->symlink_status(item_error);
    if (item_error) continue;
    bool link = fs::is_symlink(own);
    fs::file_status followed = link ? it->status(item_error) : own;
    if (item_error || !fs::is_directory(followed)) continue;
    // The copy just replaced is at a staging name already, on its way to the remover.
    std::string name = it->path().filename().string();
    if (name == version || is_staging_folder_name(name)) continue;
    if (!link) {
      bool same = fs::equivalent(it->path(), module_folder, item_error);
      if (item_error || same) continue;
    }
    doomed.emplace_back(it->path(), link);
  }
  for (const auto& [folder, link] : doomed) {
    if (link || !remove_after_answer(folder)) discard_tree(folder);
  }
}

// Puts the unpacked staging folder in the module folder's place and removes the other versions.
Status put_in_place(ModuleFolderWriter& writer, std::unique_ptr<ZipArchive>& archive,
                    VersionStaging& staging, const fs::path& module_folder,
                    const fs::path& id_folder, const std::string& version) {
  // The archive's files are in; what the installed copy holds besides joins them.
  if (auto kept = staging.keep_installed_files(); !kept) return fail("mkdir: " + kept.error());
  writer.close_folders();
  // The archive is released before the folders change places: on Windows a folder whose file is
  // still open cannot be moved or removed, so the replaced one would stay behind.
  archive.reset();
  // The temporary archive leaves with the folder it lies in, which the new one replaces, and is
  // freed after the answer with the rest of that folder: freeing the pages of a large archive
  // takes a while (25 ms for 125 MB).
  if (auto placed = staging.put_in_place(); !placed) {
    writer.delete_temporary_archive();
    return fail("rename: " + placed.error());
  }
  remove_other_versions(id_folder, version, module_folder);
  return {};
}

}  // namespace

std::optional<std::uint64_t> system_free_space(const fs::path& folder) {
  std::error_code error;
  fs::space_info space = fs::space(folder, error);
  if (error) return std::nullopt;
  return space.available;
}

Status finish_install(const fs::path& temporary_archive, const fs::path& module_folder,
                      const fs::path& id_folder, const std::string& version, EarlyUnpacking* early,
                      const FreeSpaceProbe& free_space) {
  auto file = open_archive_for_reading(temporary_archive);
  if (!file) return fail("zip_open: " + file.error());
  auto archive = ZipArchive::open(std::move(*file));
  if (!archive) return fail("zip_parse: " + archive.error());

  if (auto fits = check_free_space(module_folder, space_to_unpack(**archive), early, free_space);
      !fits) {
    return fits;
  }
  if (early != nullptr) {
    if (auto staging = early->take_verified(**archive)) {
      ModuleFolderWriter writer(*staging, temporary_archive);
      return put_in_place(writer, *archive, *staging, module_folder, id_folder, version);
    }
  }
  // Nothing reaches the module folder until every entry is unpacked; the staging folder goes on
  // any failure (when `staging` goes), leaving the folder as it was.
  auto staging = VersionStaging::begin(module_folder, temporary_archive);
  if (!staging) return fail("mkdir: " + staging.error());
  Unpacker unpacker(**archive, module_folder, *staging, temporary_archive);
  if (auto ok = unpacker.unpack_all(); !ok) return ok;
  return put_in_place(unpacker.writer(), *archive, *staging, module_folder, id_folder, version);
}

}  // namespace kavelo::modules
