#include "modules/install/early_unpacking.h"

#include <algorithm>
#include <functional>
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

constexpr std::uint16_t kUtf8Names = 1u << 11;

// The walk reads the archive through a window of this size: one read for the headers (and the
// stored data of the small entries) of many entries.
constexpr std::size_t kWindowSize = 256 * 1024;
// Stored data up to this size comes with its run, read by the walk; larger entries are read by
// their writer as the download writes them, each its own run so that any writer may take it.
constexpr std::uint64_t kHeldLimit = 64 * 1024;
// A run is handed out at this many entries or held bytes, whichever comes first.
constexpr std::size_t kRunEntries = 32;
constexpr std::size_t kRunBytes = 128 * 1024;
// The walk waits while this many entries or held bytes wait for a writer.
constexpr std::size_t kQueuedEntries = 4096;
constexpr std::size_t kQueuedBytes = 1 << 20;

// What may be written before the digest has matched, against what has been received: module
// archives compress text to a third or a fifth and their overall ratio stays far below the
// factor, while a compression bomb reaches it at once; the slack covers a first entry that
// arrives whole before much else, the ceiling a large archive.
constexpr std::uint64_t kUnpackedPerReceived = 8;
constexpr std::uint64_t kUnverifiedSlack = 64ull << 20;
constexpr std::uint64_t kUnverifiedCeiling = 1ull << 30;

// Names without the UTF-8 flag are read from code page 437, where only ASCII stays as stored; the
// others are left to the complete archive's reader.
bool name_reads_as_stored(std::string_view stored_name, std::uint16_t flags) {
  return (flags & kUtf8Names) != 0 || std::ranges::all_of(stored_name, [](char c) {
           return static_cast<unsigned char>(c) < 0x80;
         });
}

}  // namespace

std::uint64_t EarlyUnpacking::unverified_room(std::uint64_t received) {
  if (received >= (kUnverifiedCeiling - kUnverifiedSlack) / kUnpackedPerReceived) {
    return kUnverifiedCeiling;
  }
  return kUnpackedPerReceived * received + kUnverifiedSlack;
}

std::unique_ptr<EarlyUnpacking> EarlyUnpacking::start(fs::path module_folder,
                                                      fs::path temporary_archive,
                                                      std::uint64_t wake_step) {
  std::unique_ptr<EarlyUnpacking> early(
      new EarlyUnpacking(std::move(module_folder), std::move(temporary_archive), wake_step));
  KAVELO_ONE_THREAD_ONLY(early->installer_);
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
  KAVELO_ONE_THREAD_ONLY(download_thread_);
  progress_.fetch_add(total - reported_, std::memory_order_release);
  reported_ = total;
  if (total - woken_at_ >= wake_step_) {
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
  // A walk that waits for room checks the flag under the lock.
  { std::lock_guard lock(jobs_mutex_); }
  room_changed_.notify_all();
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

std::uint64_t EarlyUnpacking::received() const {
  return progress_.load(std::memory_order_acquire) & kByteCount;
}

// The archive as far as the download has written it, read through one buffer: bytes are read
// ahead as far as they have arrived, so that most headers cost no system call.
class EarlyUnpacking::Window {
 public:
  // `before_waiting` runs before the window waits for bytes that have not arrived yet.
  Window(EarlyUnpacking& owner, std::function<void()> before_waiting)
      : owner_(owner),
        before_waiting_(std::move(before_waiting)),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kWindowSize)) {}

  // The `length` bytes at `offset` (at most kWindowSize), valid until the next call; nothing when
  // the download ended before them or the walk was given up.
  std::optional<std::span<const std::uint8_t>> at(std::uint64_t offset, std::size_t length) {
    if (offset < start_ || offset + length > start_ + filled_) {
      if (!fill(offset, length)) return std::nullopt;
    }
    return std::span<const std::uint8_t>(buffer_.get() + (offset - start_), length);
  }

 private:
  bool fill(std::uint64_t offset, std::size_t length) {
    if (owner_.received() < offset + length) {
      before_waiting_();
      if (!owner_.wait_for(offset + length)) return false;
    }
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, owner_.received() - offset));
    start_ = offset;
    filled_ = 0;
    while (filled_ < length) {
      auto got = read_file_at(owner_.archive_file_.get(), offset + filled_,
                              {buffer_.get() + filled_, want - filled_});
      if (!got || *got == 0) return false;
      filled_ += *got;
    }
    return true;
  }

  EarlyUnpacking& owner_;
  std::function<void()> before_waiting_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// Reads the local header at `offset` as the walk takes it. Nothing when the bytes are not there or
// the walk cannot take the entry: a data descriptor, encryption, a method not decoded here, or a
// name that would be read otherwise than as stored.
std::optional<EarlyUnpacking::WalkedHeader> EarlyUnpacking::read_header(Window& window,
                                                                        std::uint64_t offset) {
  // A central directory may start closer to the end of the file than a local header is long.
  std::uint8_t fixed_part[zip::kLocalHeaderSize] = {};
  auto signature = window.at(offset, 4);
  if (!signature) return std::nullopt;
  std::ranges::copy(*signature, fixed_part);
  zip::LocalHeader header = zip::parse_local_header(fixed_part);
  if (header.signature == zip::kCentralHeaderSignature ||
      header.signature == zip::kEndRecordSignature) {
    return WalkedHeader{.directory = true};
  }
  auto fixed = window.at(offset, zip::kLocalHeaderSize);
  if (!fixed) return std::nullopt;
  header = zip::parse_local_header(*fixed);
  if (header.signature != zip::kLocalHeaderSignature ||
      !zip::ContentDecoders::decodes(header.method)) {
    return std::nullopt;
  }
  auto name_and_extra =
      window.at(offset + zip::kLocalHeaderSize, header.name_length + header.extra_length);
  if (!name_and_extra) return std::nullopt;
  auto sizes = zip::local_sizes(header, name_and_extra->subspan(header.name_length));
  if (!sizes) return std::nullopt;
  std::string_view name(reinterpret_cast<const char*>(name_and_extra->data()), header.name_length);
  if (!name_reads_as_stored(name, header.flags)) return std::nullopt;
  return WalkedHeader{
      .directory = false,
      .fields = header,
      .sizes = *sizes,
      .name = name,
      .data_offset = offset + zip::kLocalHeaderSize + header.name_length + header.extra_length};
}

void EarlyUnpacking::follow() {
  if (!walk()) give_up();
  {
    std::lock_guard lock(jobs_mutex_);
    no_more_jobs_ = true;
  }
  jobs_changed_.notify_all();
  follower_.hand_over();
}

// Walks the local headers as the bytes arrive, until the central directory begins.
bool EarlyUnpacking::walk() {
  KAVELO_ONE_THREAD_ONLY(follower_);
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
  // The run being gathered goes to the writers before the walk waits for the download, so that
  // they never wait for what the walk already has.
  std::optional<Run> run;
  auto hand_out_run = [&] {
    if (run) hand_out(std::move(*std::exchange(run, std::nullopt)));
  };
  Window window(*this, hand_out_run);

  std::uint64_t offset = 0;
  for (std::uint64_t index = 0; !given_up(); ++index) {
    auto walked = read_header(window, offset);
    if (!walked) return false;
    if (walked->directory) {
      claims = {};  // before the last hand-over, which may wait while the archive is opened
      hand_out_run();
      walk_complete_ = true;
      return true;
    }
    const zip::StoredSizes& sizes = walked->sizes;
    std::string_view name = walked->name;
    zip::EntryPlacement placement = zip::place_entry(name);
    ++seen_count_;
    if (!claims.claim(placement)) return false;
    auto file_left = prepare_entry(index, placement, module_folder_, folders);
    if (!file_left) return false;
    std::uint64_t data_offset = walked->data_offset;
    offset = data_offset + sizes.compressed;
    if (!*file_left || placement.components.empty()) continue;

    // A file entry: to its folder's run, with its stored data when that is small; a large one is
    // decoded as its data arrives, by whichever writer takes it first.
    std::span<const std::string> folder(placement.components.data(),
                                        placement.components.size() - 1);
    if (run && !std::ranges::equal(run->folder, folder)) hand_out_run();
    bool held = sizes.compressed <= kHeldLimit;
    if (!held) hand_out_run();
    std::optional<std::span<const std::uint8_t>> stored;
    if (held) {
      // Waiting for the data hands out the run gathered so far.
      stored = window.at(data_offset, static_cast<std::size_t>(sizes.compressed));
      if (!stored) return false;
    }
    if (!run) run.emplace(Run{.folder = {folder.begin(), folder.end()}, .files = {}, .held = {}});
    FileJob job{.index = index,
                .content = walked->content(),
                .data_offset = data_offset,
                .compressed_size = sizes.compressed,
                .held_at = kNotHeld,
                .file_name = std::move(placement.components.back())};
    if (stored) {
      job.held_at = run->held.size();
      run->held.insert(run->held.end(), stored->begin(), stored->end());
    }
    run->files.push_back(std::move(job));
    if (!held || run->files.size() >= kRunEntries || run->held.size() >= kRunBytes) {
      hand_out_run();
    }
  }
  return false;
}

void EarlyUnpacking::hand_out(Run run) {
  {
    std::unique_lock lock(jobs_mutex_);
    room_changed_.wait(lock, [this] {
      return given_up() || (queued_entries_ < kQueuedEntries && queued_bytes_ < kQueuedBytes);
    });
    queued_entries_ += run.files.size();
    queued_bytes_ += run.held.size();
    runs_.push_back(std::move(run));
  }
  jobs_changed_.notify_one();
}

std::optional<EarlyUnpacking::Run> EarlyUnpacking::next_run() {
  std::optional<Run> run;
  {
    std::unique_lock lock(jobs_mutex_);
    jobs_changed_.wait(lock, [this] { return !runs_.empty() || no_more_jobs_; });
    if (runs_.empty()) return std::nullopt;
    run.emplace(std::move(runs_.front()));
    runs_.pop_front();
    queued_entries_ -= run->files.size();
    queued_bytes_ -= run->held.size();
  }
  room_changed_.notify_one();  // the walk may wait for room
  return run;
}

// Writes the file entries handed out, each thread with its own writer, decoders and buffer
// (made with its first entry).
void EarlyUnpacking::work() {
  std::optional<ModuleFolderWriter> writer;
  std::unique_ptr<zip::ContentDecoders> decoders;
  std::unique_ptr<std::uint8_t[]> buffer;
  while (auto run = next_run()) {
    if (given_up()) continue;
    if (!writer) {
      writer.emplace(*staging_, temporary_archive_);
      decoders = std::make_unique<zip::ContentDecoders>();
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyBufferSize);
    }
    write_run(*run, *writer, *decoders, {buffer.get(), kCopyBufferSize});
  }
}

void EarlyUnpacking::write_run(Run& run, ModuleFolderWriter& writer, zip::ContentDecoders& decoders,
                               std::span<std::uint8_t> buffer) {
  std::vector<std::string> components = std::move(run.folder);
  components.emplace_back();
  for (FileJob& job : run.files) {
    if (given_up()) return;
    components.back() = std::move(job.file_name);
    // Stored data that came with the run is handed out from it; other data is read as far as the
    // download has written it, waiting for more.
    struct Source {
      std::span<const std::uint8_t> held;
      std::uint64_t offset;
      std::uint64_t left;
    } source{{}, job.data_offset, job.compressed_size};
    if (job.held_at != kNotHeld) {
      source.held = std::span(run.held).subspan(job.held_at, job.compressed_size);
    }
    auto raw = [this, source = &source](std::span<std::uint8_t> out) -> Result<std::size_t> {
      if (out.size() > source->left) out = out.first(static_cast<std::size_t>(source->left));
      if (out.empty()) return 0;
      if (!source->held.empty()) {
        std::ranges::copy(source->held.first(out.size()), out.begin());
        source->held = source->held.subspan(out.size());
        source->left -= out.size();
        return out.size();
      }
      if (!wait_for(source->offset + out.size())) {
        return fail(std::string("the download ended early"));
      }
      auto got = read_file_at(archive_file_.get(), source->offset, out);
      if (!got) return fail(zip::io_error_text(describe_os_error(got.error())));
      if (*got == 0) return fail(zip::invalid_archive_text("unexpected end of the stored data"));
      source->offset += *got;
      source->left -= *got;
      return *got;
    };
    auto entry = zip::ZipEntry::from_stored_data({}, job.content, raw, decoders);
    // Each piece is decoded only once there is room for it under the bound.
    auto room = [this](std::size_t written) {
      produced_.fetch_add(written, std::memory_order_relaxed);
      return wait_for_room();
    };
    if (!write_file_entry(entry, job.index, components, writer, buffer, room)) {
      give_up();
      return;
    }
  }
}

void EarlyUnpacking::stop_threads() {
  KAVELO_ONE_THREAD_ONLY(installer_);
  // The follower ends first (it sees the end of the download, or gives up) and then tells the
  // writers that no more entries come.
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  archive_file_.reset();
}

std::optional<VersionStaging> EarlyUnpacking::take_verified(zip::ZipArchive& archive) {
  KAVELO_ONE_THREAD_ONLY(installer_);
  verified();
  ended();
  // The follower has seen every header once the download has ended; the archive is checked
  // against them while the writers finish the last entries.
  if (!threads_.empty() && threads_.front().joinable()) threads_.front().join();
  KAVELO_ONE_THREAD_ONLY(follower_);
  bool agrees = walk_complete_ && describes_what_was_unpacked(archive);
  if (!agrees) give_up();
  stop_threads();
  std::optional<VersionStaging> staging = std::exchange(staging_, std::nullopt);
  if (!agrees || given_up()) return std::nullopt;
  return staging;
}

// The walk kept nothing of the headers it read but their count: they are read again from the
// complete file, whose bytes are those the walk read, and held against the central directory.
bool EarlyUnpacking::describes_what_was_unpacked(zip::ZipArchive& archive) {
  KAVELO_ONE_THREAD_ONLY(follower_);
  if (archive.entry_count() != seen_count_) return false;
  Window window(*this, [] {});
  std::uint64_t offset = 0;
  for (std::uint64_t index = 0; index < seen_count_; ++index) {
    auto walked = read_header(window, offset);
    if (!walked || walked->directory) return false;
    std::string_view stored_name = walked->name;
    auto record = archive.entry_record(index);
    if (!record || record->encrypted || record->stored_name != stored_name ||
        record->local_offset != offset || record->compressed_size != walked->sizes.compressed ||
        record->content.method != walked->fields.method ||
        record->content.size != walked->sizes.uncompressed ||
        record->content.crc != walked->fields.crc || archive.entry_name(index) != stored_name) {
      return false;
    }
    offset = walked->data_offset + walked->sizes.compressed;
    // Opening the entry as the usual unpacking does checks its local header too.
    if (!archive.open_entry(index)) return false;
  }
  // No two of these names need one path: the walk gave up at the first that did.
  return true;
}

}  // namespace kavelo::modules
