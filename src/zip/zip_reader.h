#pragma once
// Reading ZIP archives (module archives and update packages): ZIP and ZIP64 on a single disk.
// libzip judges the central directory, a window of its records at a time, and decodes names stored
// in code page 437; the records are read here a window at a time too, and every entry's stored data
// is read from its local header on and decoded here, streaming through one fixed buffer, so that
// all the methods that module archives use are accepted whatever decoders the system's libzip was
// built with, and no reader holds the records of a whole directory.
//
// Descriptions of failures take three forms: "i/o error: {}", "invalid Zip archive: {}" and
// "unsupported Zip archive: {}".
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/scoped_file.h"
#include "zip/zip_decoders.h"
#include "zip/zip_layout.h"

namespace kavelo::zip {

class ZipArchive;

// What an entry's content is checked against while it is decoded.
struct ContentRecord {
  std::uint16_t method = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint32_t crc = 0;
};

// One open entry: its name and its uncompressed content, read from start to end. At most one entry
// of an archive is open at a time.
class ZipEntry {
 public:
  // An entry whose stored data `raw` hands out, found by its local header before the archive's
  // central directory is there to open it by; its content is decoded and checked exactly as
  // that of an entry opened from the archive. `decoders` must outlive the entry.
  static ZipEntry from_stored_data(std::string name, const ContentRecord& record,
                                   RawInput::Reader raw, ContentDecoders& decoders);

  ZipEntry(ZipEntry&& other) noexcept;
  ZipEntry& operator=(ZipEntry&&) = delete;

  // The stored name, decoded as UTF-8 when the entry carries the UTF-8 flag, otherwise from code
  // page 437.
  const std::string& name() const { return name_; }
  std::uint16_t method() const { return method_; }
  // The content's size as the archive records it.
  std::uint64_t size() const { return expected_size_; }

  // Fills the front of `out` with the next content bytes and answers how many; 0 once the whole
  // content was read and its size and CRC-32 matched what the archive records ("Invalid checksum"
  // when the CRC-32 differs).
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipArchive;
  ZipEntry(std::string name, const ContentRecord& record, RawInput::Reader raw,
           ContentDecoders& decoders);

  RawInput::Reader raw_;  // the stored data
  std::string name_;
  std::uint16_t method_;
  std::uint64_t expected_size_;
  std::uint32_t expected_crc_;
  ContentDecoders* decoders_;
  bool started_ = false;
  bool finished_ = false;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
};

// One thread uses a reader at a time: looking entries up moves the window of records it holds,
// even through its const calls.
class ZipArchive {
 public:
  // Reads the central directory of the archive in the open `file`, which the archive owns from
  // then on (it is closed with the archive, and also when opening fails).
  static Result<std::unique_ptr<ZipArchive>> open(ScopedFile file);
  // The same for an archive held in memory; `bytes` must outlive the archive.
  static Result<std::unique_ptr<ZipArchive>> open(std::span<const std::uint8_t> bytes);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Another reader of the same archive, for another thread: it reads the same open file (or
  // memory) at positions and shares nothing that changes, so that threads which each keep their
  // own reader can open entries side by side. This archive must outlive it.
  Result<std::unique_ptr<ZipArchive>> open_companion() const;

  std::uint64_t entry_count() const;

  // The uncompressed size that the central directory records for the entry at `index`; 0 when
  // there is no such entry.
  std::uint64_t entry_size(std::uint64_t index) const;

  // The stored name of the entry at `index`, decoded as open_entry decodes it; empty when there is
  // no such entry.
  std::string entry_name(std::uint64_t index) const;

  // What the central directory records for the entry at `index`: the stored name's bytes, where
  // its local header starts in the file, and what decides its content. Nothing when there is no
  // such entry.
  struct EntryRecord {
    std::string stored_name;
    std::uint64_t local_offset = 0;  // from the start of the file, a prefix included
    ContentRecord content;
    std::uint64_t compressed_size = 0;
    bool encrypted = false;
  };
  std::optional<EntryRecord> entry_record(std::uint64_t index) const;

  // Opens the entry at `index` (0-based, central-directory order) with no password. Encrypted
  // entries and entries whose method is not decoded here are refused.
  Result<ZipEntry> open_entry(std::uint64_t index);

  // How many central directory records the reader holds at most, whatever the archive's size.
  static constexpr std::size_t kRecordsHeld = kWindowRecords;
  // How many it holds now.
  std::size_t records_held() const;

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  static Result<std::unique_ptr<ZipArchive>> open_source(ScopedFile file,
                                                         std::span<const std::uint8_t> bytes);

  // The record at `index`, its window read when it is not the one held; nothing when there is
  // no such entry or it cannot be read.
  std::optional<CentralRecord> record(std::uint64_t index) const;

  std::unique_ptr<State> state_;
};

}  // namespace kavelo::zip
