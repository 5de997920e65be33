#include "modules/install/entry_unpacking.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/usable_processors.h"

namespace kavelo::modules {

namespace {

// Past four, the file system's locks (inode allocation, the page cache), not the decoding, set the
// pace: on a tree of 20,001 small files eight writers were 10% faster than four but spent 15% more
// processor time, all of it in the kernel.
constexpr unsigned kMaxUnpackThreads = 4;

// Content this large is decoded on one thread and written on another, a piece apart: one large
// entry, often the last of an archive, would otherwise keep the unpacking going on one core for
// the sum of both.
constexpr std::uint64_t kOverlappedSize = 4 * kCopyBufferSize;

// The writing half of an overlapped copy: a thread that writes each piece handed to it while the
// next one is decoded.
class PieceWriter {
 public:
  explicit PieceWriter(OutputFile& file) : file_(file) {
    thread_ = std::jthread([this] { write_pieces(); });
  }
  ~PieceWriter() { stop(); }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Hands `piece` over once the one before it is written; the failure of a write before it stops
  // the copy.
  Status hand_over(std::span<const std::uint8_t> piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ || !written_; });
    if (!written_) return written_;
    pending_ = piece;
    changed_.notify_all();
    return {};
  }

  // Waits until every piece handed over is written and ends the thread: the pieces' outcome.
  Status stop() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !pending_ || !written_; });
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  void write_pieces() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      std::span<const std::uint8_t> piece = *pending_;
      lock.unlock();
      Status written = file_.write(piece);
      lock.lock();
      pending_.reset();
      written_ = std::move(written);
      changed_.notify_all();
      if (!written_) return;
    }
  }

  OutputFile& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::span<const std::uint8_t>> pending_;
  Status written_;
  bool stopping_ = false;
  std::jthread thread_;  // last: it stops before the members it uses go
};

// Decodes into two buffers in turn, one written while the other fills. A failure to write a piece
// comes first in the copy's order, before that of decoding the piece after it.
Status copy_overlapped(zip::ZipEntry& entry, OutputFile& file, PieceWriter& writer,
                       std::span<std::uint8_t> buffers[2], const PieceGate& gate) {
  Status decoded;
  std::size_t written = 0;
  for (int next = 0;; next ^= 1) {
    if (gate) {
      if (decoded = gate(written); !decoded) break;
    }
    auto count = entry.read(buffers[next]);
    if (!count) {
      decoded = fail(count.error());
      break;
    }
    if (*count == 0) break;
    if (auto handed = writer.hand_over(buffers[next].first(*count)); !handed) return handed;
    written = *count;
  }
  if (auto all_written = writer.stop(); !all_written) return all_written;
  if (!decoded) return decoded;
  return file.close();
}

Status copy_content(zip::ZipEntry& entry, OutputFile& file, std::span<std::uint8_t> buffer,
                    const PieceGate& gate) {
  if (entry.size() >= kOverlappedSize) {
    std::unique_ptr<std::uint8_t[]> second;
    std::optional<PieceWriter> writer;
    try {
      second = std::make_unique_for_overwrite<std::uint8_t[]>(buffer.size());
      writer.emplace(file);
    } catch (const std::system_error&) {
      // No thread to write with: the copy stays on this one.
    }
    if (writer) {
      std::span<std::uint8_t> buffers[2] = {buffer, {second.get(), buffer.size()}};
      return copy_overlapped(entry, file, *writer, buffers, gate);
    }
  }
  for (std::size_t written = 0;;) {
    if (gate) {
      if (auto open = gate(written); !open) return open;
    }
    auto count = entry.read(buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return file.close();
    if (auto ok = file.write(buffer.first(*count)); !ok) return ok;
    written = *count;
  }
}

}  // namespace

unsigned unpack_thread_count() {
  return std::min(usable_processors(), kMaxUnpackThreads);
}

std::unexpected<std::string> indexed_failure(std::string_view tag, std::uint64_t index,
                                             std::string_view detail) {
  return fail(std::string(tag) + "_" + std::to_string(index) + ": " + std::string(detail));
}

Result<bool> prepare_entry(std::uint64_t index, const zip::EntryPlacement& placement,
                           const std::filesystem::path& module_folder, ModuleFolderWriter& writer) {
  switch (placement.verdict) {
    case zip::EntryPlacement::Verdict::kSkip:
      return false;
    case zip::EntryPlacement::Verdict::kParentDir:
      return fail("zip_slip_blocked: index=" + std::to_string(index) + " component=ParentDir");
    case zip::EntryPlacement::Verdict::kWrite:
      break;
  }
  // Forming the target costs more than writing a small file; plain names cannot leave the folder.
  if (!zip::joins_plainly(placement.components)) {
    std::filesystem::path target = zip::entry_target(module_folder, placement.components);
    if (!zip::lies_within(target, module_folder)) {
      return fail("zip_slip_blocked: out_path=" + zip::quoted_path(target) +
                  " escapes dir=" + zip::quoted_path(module_folder));
    }
  }

  std::span<const std::string> components(placement.components);
  if (placement.directory) {
    if (auto made = writer.make_folder(components); !made) {
      return indexed_failure("mkdir", index, made.error());
    }
    return false;
  }
  if (!components.empty()) {
    if (auto made = writer.make_folder(components.first(components.size() - 1)); !made) {
      return indexed_failure("mkparent", index, made.error());
    }
  }
  return true;
}

Status write_file_entry(zip::ZipEntry& entry, std::uint64_t index,
                        std::span<const std::string> components, ModuleFolderWriter& writer,
                        std::span<std::uint8_t> buffer, const PieceGate& gate) {
  auto file = writer.create_file(components);
  if (!file) return indexed_failure("write", index, file.error());
  if (auto copied = copy_content(entry, *file, buffer, gate); !copied) {
    return indexed_failure("copy", index, copied.error());
  }
  return {};
}

}  // namespace kavelo::modules
