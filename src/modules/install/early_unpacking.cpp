#include "modules/install/early_unpacking.h"

#include <algorithm>
#include <system_error>

#include "core/os_error.h"
#include "modules/install/entry_overlaps.h"
#include "modules/install/entry_unpacking.h"
#include "modules/install/module_folder_writer.h"
#include "zip/zip_decoders.h"
#include "zip/zip_layout.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kEnded = 1ull << 63;
constexpr std::uint64_t kGivenUp = 1ull << 62;
constexpr std::uint64_t kVerified = 1ull << 61;
constexpr std::uint64_t kByteCount = kVerified - 1;
// The readers are woken once this much more has arrived (or the download ended), not for every
// chunk: they read in pieces of this order anyway, and fewer wake-ups leave the cores to the work.
constexpr std::uint64_t kWakeStep = 256 * 1024;

constexpr std::uint16_t kUtf8Names = 1u << 11;

// What may be written before the digest has matched, against what has been received: module
// archives compress text to a third or a fifth and their overall ratio stays far below the
// factor, while a compression bomb reaches it at once; the slack covers a first entry that
// arrives whole before much else, the ceiling a large archive.
constexpr std::uint64_t kUnpackedPerReceived = 8;
constexpr std::uint64_t kUnverifiedSlack = 64ull << 20;
constexpr std::uint64_t kUnverifiedCeiling = 1ull << 30;

std::uint64_t unverified_room(std::uint64_t received) {
  if (received >= (kUnverifiedCeiling - kUnverifiedSlack) / kUnpackedPerReceived) {
    return kUnverifiedCeiling;
  }
  return kUnpackedPerReceived * received + kUnverifiedSlack;
}

// Names without the UTF-8 flag are read from code page 437, where only ASCII stays as stored; the
// others are left to the complete archive's reader.
bool name_reads_as_stored(const std::string& stored_name, std::uint16_t flags) {
  return (flags & kUtf8Names) != 0 || std::ranges::all_of(stored_name, [](char c) {
           return static_cast<unsigned char>(c) < 0x80;
         });
}

}  // namespace

std::unique_ptr<EarlyUnpacking> EarlyUnpacking::start(fs::path module_folder,
                                                      fs::path temporary_archive) {
  std::unique_ptr<EarlyUnpacking> early(
      new EarlyUnpacking(std::move(module_folder), std::move(temporary_archive)));
  try {
    early->threads_.emplace_back([raw = early.get()] { raw->follow(); });
    for (unsigned i = 0; i < early->writer_count_; ++i) {
      early->threads_.emplace_back([raw = early.get()] { raw->work(); });
    }
  } catch (const std::system_error&) {
    return nullptr;  // the destructor stops the threads that did start
  }
  return early;
}

EarlyUnpacking::~EarlyUnpacking() {
  give_up();
  stop_threads();
}

void EarlyUnpacking::written(std::uint64_t total) {
  progress_.fetch_add(total - reported_, std::memory_order_release);
  reported_ = total;
  if (total - woken_at_ >= kWakeStep) {
    woken_at_ = total;
    progress_.notify_all();
  }
}

void EarlyUnpacking::ended() {
  progress_.fetch_or(kEnded, std::memory_order_release);
  progress_.notify_all();
}

void EarlyUnpacking::verified() {
  progress_.fetch_or(kVerified, std::memory_order_release);
  progress_.notify_all();
}

void EarlyUnpacking::give_up() {
  progress_.fetch_or(kGivenUp, std::memory_order_release);
  progress_.notify_all();
}

bool EarlyUnpacking::given_up() const {
  return (progress_.load(std::memory_order_acquire) & kGivenUp) != 0;
}

bool EarlyUnpacking::wait_for(std::uint64_t end) {
  for (;;) {
    std::uint64_t state = progress_.load(std::memory_order_acquire);
    if ((state & kGivenUp) != 0) return false;
    if ((state & kByteCount) >= end) return true;
    if ((state & kEnded) != 0) return false;
    progress_.wait(state, std::memory_order_acquire);
  }
}

// Holds a writer back until what has been written leaves room, under the bound, for one more
// piece from every writer, or the digest has matched. Counting the pieces every writer may have
// in hand keeps what is on disk under the bound, not only what has been reported.
Status EarlyUnpacking::wait_for_room() const {
  const std::uint64_t in_hand = std::uint64_t{writer_count_} * kCopyBufferSize;
  for (;;) {
    std::uint64_t state = progress_.load(std::memory_order_acquire);
    if ((state & kGivenUp) != 0) return fail(std::string("the early unpacking was given up"));
    if ((state & kVerified) != 0) return {};
    if (produced_.load(std::memory_order_relaxed) + in_hand <=
        unverified_room(state & kByteCount)) {
      return {};
    }
    progress_.wait(state, std::memory_order_acquire);
  }
}

bool EarlyUnpacking::read_when_written(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!wait_for(offset + out.size())) return false;
  while (!out.empty()) {
    auto got = read_file_at(archive_file_.get(), offset, out);
    if (!got || *got == 0) return false;
    offset += *got;
    out = out.subspan(*got);
  }
  return true;
}

void EarlyUnpacking::follow() {
  if (!walk()) give_up();
  {
    std::lock_guard lock(jobs_mutex_);
    no_more_jobs_ = true;
  }
  jobs_changed_.notify_all();
}

// Walks the local headers as the bytes arrive, until the central directory begins.
bool EarlyUnpacking::walk() {
  auto staging = VersionStaging::begin(module_folder_, temporary_archive_);
  if (!staging) return false;
  staging_.emplace(std::move(*staging));
  // The archive is opened once the download has made it and written into it.
  if (!wait_for(1)) return false;
  auto file = open_archive_for_reading(temporary_archive_);
  if (!file) return false;
  archive_file_ = std::move(*file);
  ModuleFolderWriter folders(*staging_, temporary_archive_);
  // Entries that need one path are written in order only, by the complete archive's unpacking:
  // no entry of such an archive may reach a writer, which could meet another on that path.
  EntryPathClaims claims;

  std::uint64_t offset = 0;
  for (std::uint64_t index = 0; !given_up(); ++index) {
    std::uint8_t fixed[zip::kLocalHeaderSize] = {};
    if (!read_when_written(offset, std::span(fixed).first(4))) return false;
    zip::LocalHeader header = zip::parse_local_header(fixed);
    if (header.signature == zip::kCentralHeaderSignature ||
        header.signature == zip::kEndRecordSignature) {
      walk_complete_ = true;
      return true;
    }
    if (!read_when_written(offset, fixed)) return false;
    header = zip::parse_local_header(fixed);
    if (header.signature != zip::kLocalHeaderSignature ||
        !zip::ContentDecoders::decodes(header.method)) {
      return false;
    }
    std::vector<std::uint8_t> name_and_extra(header.name_length + header.extra_length);
    if (!read_when_written(offset + zip::kLocalHeaderSize, name_and_extra)) return false;
    auto sizes = zip::local_sizes(header, std::span(name_and_extra).subspan(header.name_length));
    if (!sizes) return false;
    std::string name(reinterpret_cast<const char*>(name_and_extra.data()), header.name_length);
    if (!name_reads_as_stored(name, header.flags)) return false;

    zip::EntryPlacement placement = zip::place_entry(name);
    if (!claims.claim(placement)) return false;
    auto file_left = prepare_entry(index, placement, module_folder_, folders);
    if (!file_left) return false;
    std::uint64_t data_offset = offset + zip::kLocalHeaderSize + name_and_extra.size();
    zip::ContentRecord content{
        .method = header.method, .size = sizes->uncompressed, .crc = header.crc};
    // A file entry is decoded as its stored data arrives; the next header comes after it.
    if (*file_left) {
      hand_out({index, name, content, data_offset, sizes->compressed, placement.components});
    }
    seen_.push_back({std::move(name), offset, content, sizes->compressed});
    offset = data_offset + sizes->compressed;
  }
  return false;
}

void EarlyUnpacking::hand_out(FileJob job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_changed_.notify_one();
}

std::optional<EarlyUnpacking::FileJob> EarlyUnpacking::next_job() {
  std::unique_lock lock(jobs_mutex_);
  jobs_changed_.wait(lock, [this] { return !jobs_.empty() || no_more_jobs_; });
  if (jobs_.empty()) return std::nullopt;
  FileJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

// Writes the file entries handed out, each thread with its own writer, decoders and buffer
// (made with its first entry).
void EarlyUnpacking::work() {
  std::optional<ModuleFolderWriter> writer;
  std::unique_ptr<zip::ContentDecoders> decoders;
  std::unique_ptr<std::uint8_t[]> buffer;
  while (auto job = next_job()) {
    if (given_up()) continue;
    if (!writer) {
      writer.emplace(*staging_, temporary_archive_);
      decoders = std::make_unique<zip::ContentDecoders>();
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyBufferSize);
    }
    // The stored data is read as far as the download has written it, waiting for more.
    auto raw = [this, offset = job->data_offset, left = job->compressed_size](
                   std::span<std::uint8_t> out) mutable -> Result<std::size_t> {
      if (out.size() > left) out = out.first(static_cast<std::size_t>(left));
      if (out.empty()) return 0;
      if (!wait_for(offset + out.size())) return fail(std::string("the download ended early"));
      auto got = read_file_at(archive_file_.get(), offset, out);
      if (!got) return fail(zip::io_error_text(describe_os_error(got.error())));
      if (*got == 0) return fail(zip::invalid_archive_text("unexpected end of the stored data"));
      offset += *got;
      left -= *got;
      return *got;
    };
    auto entry = zip::ZipEntry::from_stored_data(std::move(job->name), job->content, std::move(raw),
                                                 *decoders);
    // Each piece is decoded only once there is room for it under the bound.
    auto room = [this](std::size_t written) {
      produced_.fetch_add(written, std::memory_order_relaxed);
      return wait_for_room();
    };
    if (!write_file_entry(entry, job->index, job->components, *writer,
                          {buffer.get(), kCopyBufferSize}, room)) {
      give_up();
    }
  }
}

void EarlyUnpacking::stop_threads() {
  // The follower ends first (it sees the end of the download, or gives up) and then tells the
  // writers that no more entries come.
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  archive_file_.reset();
}

std::optional<VersionStaging> EarlyUnpacking::take_verified(zip::ZipArchive& archive) {
  verified();
  ended();
  // The follower has seen every header once the download has ended; the archive is checked
  // against them while the writers finish the last entries.
  if (!threads_.empty() && threads_.front().joinable()) threads_.front().join();
  bool agrees = walk_complete_ && describes_what_was_unpacked(archive);
  if (!agrees) give_up();
  stop_threads();
  std::optional<VersionStaging> staging = std::exchange(staging_, std::nullopt);
  if (!agrees || given_up()) return std::nullopt;
  return staging;
}

bool EarlyUnpacking::describes_what_was_unpacked(zip::ZipArchive& archive) const {
  if (archive.entry_count() != seen_.size()) return false;
  for (std::uint64_t index = 0; index < seen_.size(); ++index) {
    const SeenEntry& seen = seen_[index];
    auto record = archive.entry_record(index);
    if (!record || record->encrypted || record->stored_name != seen.stored_name ||
        record->local_offset != seen.local_offset ||
        record->compressed_size != seen.compressed_size ||
        record->content.method != seen.content.method ||
        record->content.size != seen.content.size || record->content.crc != seen.content.crc ||
        archive.entry_name(index) != seen.stored_name) {
      return false;
    }
    // Opening the entry as the usual unpacking does checks its local header too.
    if (!archive.open_entry(index)) return false;
  }
  // No two of these names need one path: the walk gave up at the first that did.
  return true;
}

}  // namespace kavelo::modules
