#pragma once
// Unpacking a module archive while it is still being downloaded. A reader follows the download
// through the temporary archive (the bytes are still in the page cache): it walks the local
// headers in order, judges each entry and makes its folders with the same steps as the
// unpacking of the complete archive, and hands each file entry to a few threads, which decode
// its stored data as the download writes it. Everything goes into a staging folder of its own.
//
// Nothing of it counts until the download is complete, its digest matched, and the archive's
// central directory describes exactly the entries that were unpacked (the same entries in the
// same order, with the same names, methods, sizes and checksums at the same places). Anything
// it cannot take (an entry followed by a data descriptor, encryption, an unknown method, a name in
// code page 437, data before the first entry, an entry that needs a path an earlier one needs:
// given up before that entry reaches a writer), any failure, and any disagreement throws its
// staging folder away, and the complete archive is unpacked as usual, which alone reports
// failures.
//
// Until the digest has matched, what it writes is bounded by what has arrived: at most eight
// bytes of content for each byte received, plus 64 MiB, and never more than 1 GiB in all; the
// writers wait at the bound, and once take_verified is called they write the rest. So a small
// archive that unpacks to gigabytes costs little disk before its digest is known to be wrong.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/scoped_file.h"
#include "core/thread_owner.h"
#include "modules/install/entry_unpacking.h"
#include "modules/install/version_staging.h"
#include "zip/zip_entry_names.h"
#include "zip/zip_reader.h"

namespace kavelo::modules {

class EarlyUnpacking {
 public:
  // The readers are woken once this much more has arrived (or the download ended), not for every
  // chunk: they read in pieces of this order anyway, and fewer wake-ups leave the cores to the
  // work.
  static constexpr std::uint64_t kWakeStep = 256 * 1024;

  // Starts following the temporary archive that a download is about to write into
  // `module_folder`. Nothing when no thread could be started (the download goes on alone).
  // A smaller `wake_step` lets the readers see small archives arrive piece by piece.
  static std::unique_ptr<EarlyUnpacking> start(std::filesystem::path module_folder,
                                               std::filesystem::path temporary_archive,
                                               std::uint64_t wake_step = kWakeStep);
  // Stops the threads and removes the staging folder, unless take_verified took it.
  ~EarlyUnpacking();
  EarlyUnpacking(const EarlyUnpacking&) = delete;
  EarlyUnpacking& operator=(const EarlyUnpacking&) = delete;

  // The download has written `total` bytes of the archive so far. Never waits.
  void written(std::uint64_t total);
  // No more bytes will come, whether the download completed or not. Never waits.
  void ended();

  // How many bytes of content the staging folder may hold before the digest has matched, once
  // `received` bytes of the archive have arrived.
  static std::uint64_t unverified_room(std::uint64_t received);

  // Bytes of content written into the staging folder so far (a piece or so behind each writer).
  std::uint64_t unpacked_bytes() const { return produced_.load(std::memory_order_relaxed); }

  // The archive's digest has matched: lifts the bound on what is written before it. Then waits
  // until everything that was handed out is written, lets go of the archive and of the
  // folders, and answers the staging folder if the whole archive was unpacked without a failure
  // and `archive`, the complete download opened as usual, describes exactly what was unpacked.
  // Otherwise the staging folder is removed and nothing is answered.
  std::optional<VersionStaging> take_verified(zip::ZipArchive& archive);

 private:
  // A file entry to write: its stored data comes with its run, or is read as the download writes
  // it.
  struct FileJob {
    std::uint64_t index;
    zip::ContentRecord content;
    std::uint64_t data_offset;
    std::uint64_t compressed_size;
    std::size_t held_at;  // where its stored data starts in the run's `held`, or kNotHeld
    std::string file_name;
  };
  static constexpr std::size_t kNotHeld = SIZE_MAX;
  // File entries of one folder, met one after another, handed to one writer in one go: they cost
  // one hand-over, and the writers keep to different folders, where the file system lets them
  // create files side by side.
  struct Run {
    std::vector<std::string> folder;  // its components
    std::vector<FileJob> files;
    std::vector<std::uint8_t> held;  // the stored data of small entries, read by the walk anyway
  };
  class Window;
  // A local header as the walk reads it.
  struct WalkedHeader {
    bool directory = false;  // the central directory (or the end record) starts here instead
    zip::LocalHeader fields;
    zip::StoredSizes sizes;
    std::string_view name;  // valid until the window moves
    std::uint64_t data_offset = 0;

    zip::ContentRecord content() const {
      return {.method = fields.method, .size = sizes.uncompressed, .crc = fields.crc};
    }
  };
  static std::optional<WalkedHeader> read_header(Window& window, std::uint64_t offset);

  EarlyUnpacking(std::filesystem::path module_folder, std::filesystem::path temporary_archive,
                 std::uint64_t wake_step)
      : module_folder_(std::move(module_folder)),
        temporary_archive_(std::move(temporary_archive)),
        wake_step_(wake_step) {}

  void follow();
  bool walk();
  void work();
  bool wait_for(std::uint64_t end);
  std::uint64_t received() const;
  void verified();
  Status wait_for_room() const;
  void hand_out(Run run);
  std::optional<Run> next_run();
  void write_run(Run& run, ModuleFolderWriter& writer, zip::ContentDecoders& decoders,
                 std::span<std::uint8_t> buffer);
  void give_up();
  bool given_up() const;
  void stop_threads();
  bool describes_what_was_unpacked(zip::ZipArchive& archive);

  const std::filesystem::path module_folder_;
  const std::filesystem::path temporary_archive_;
  const std::uint64_t wake_step_;

  // Bytes written so far, with a flag each for the end of the download, for a matched digest and
  // for giving up.
  std::atomic<std::uint64_t> progress_{0};
  // Content bytes the writers have written into the staging folder, as they report them.
  std::atomic<std::uint64_t> produced_{0};
  const unsigned writer_count_ = unpack_thread_count();
  // The download's thread only (written()).
  [[maybe_unused]] ThreadOwner download_thread_;
  std::uint64_t reported_ = 0;  // the download's own count, for turning totals into steps
  std::uint64_t woken_at_ = 0;  // the download's count when the readers were last woken

  // Set by the follower before it hands out its first run, only read by the writers, released
  // once the threads have stopped.
  std::optional<VersionStaging> staging_;
  ScopedFile archive_file_;
  // The follower's while it walks; handed over when it ends, then the installing thread's, which
  // reads them once it has joined the follower.
  [[maybe_unused]] ThreadOwner follower_;
  std::uint64_t seen_count_ = 0;  // local headers walked
  bool walk_complete_ = false;

  // Runs handed out and not yet taken, with their entries and held bytes: the follower waits
  // while they are many, so that what waits for a writer stays small.
  std::mutex jobs_mutex_;
  std::condition_variable jobs_changed_;  // writers wait for runs
  std::condition_variable room_changed_;  // the follower waits for room
  std::deque<Run> runs_;
  std::size_t queued_entries_ = 0;
  std::size_t queued_bytes_ = 0;
  bool no_more_jobs_ = false;

  // The installing thread's: the one that starts the unpacking and takes or drops it.
  [[maybe_unused]] ThreadOwner installer_;
  std::vector<std::jthread> threads_;  // the follower first, then the writers
};

}  // namespace kavelo::modules
