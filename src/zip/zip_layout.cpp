#include "zip/zip_layout.h"

#include <algorithm>

#include "core/utf8.h"
#include "zip/deflate_codec.h"
#include "zip/zip_decoders.h"

namespace kavelo::zip {

namespace {

constexpr std::uint32_t kLocalHeader = kLocalHeaderSignature;
constexpr std::uint32_t kCentralHeader = kCentralHeaderSignature;
constexpr std::uint32_t kEndRecord = kEndRecordSignature;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// Builds the value from the last byte down, whatever the host's byte order or alignment: 50 4b 01
// 02 gives 0x02014b50. Count may be at most 8.
std::uint64_t little_endian(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

bool signature_at(const ExactReader& read, std::uint64_t offset, std::uint32_t signature) {
  std::uint8_t bytes[4];
  return read(offset, bytes) && little_endian(bytes, 4) == signature;
}

// Walks an extra-field area at `offset` (archive proper) and notes trailing padding. False when a
// record claims more bytes than the area holds.
bool walk_extra(std::span<const std::uint8_t> area, std::uint64_t offset, Padding& padding) {
  std::size_t at = 0;
  // Each record is a 2-byte id, a 2-byte length and that many bytes. at never passes the end of
  // the area, so the unsigned subtractions here cannot wrap.
  while (area.size() - at >= 4) {
    std::size_t length = little_endian(&area[at + 2], 2);
    if (area.size() - at - 4 < length) return false;
    at += 4 + length;
  }
  std::span<const std::uint8_t> rest = area.subspan(at);
  if (std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; })) {
    // Fewer than 4 bytes remain, so the count fits in a byte. In an 11-byte area whose first
    // record has length 4, the record takes 8 and 3 are left; they are noted only if one of them
    // is not zero.
    padding[offset + at] = static_cast<std::uint8_t>(rest.size());
  }
  return true;
}

// The sizes and local header offset of a central record, from its ZIP64 extra record where the
// fixed header marks them so (only the marked fields are present, in this order).
struct Zip64Values {
  std::uint64_t size;
  std::uint64_t compressed;
  std::uint64_t offset;
};
Zip64Values zip64_values(const std::uint8_t* header, std::span<const std::uint8_t> extra) {
  Zip64Values values{little_endian(header + 24, 4), little_endian(header + 20, 4),
                     little_endian(header + 42, 4)};
  constexpr std::uint64_t kMarked = 0xffffffff;
  if (values.size != kMarked && values.compressed != kMarked && values.offset != kMarked) {
    return values;
  }
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    std::size_t id = little_endian(&extra[at], 2);
    std::size_t length =
        std::min<std::size_t>(little_endian(&extra[at + 2], 2), extra.size() - at - 4);
    if (id == kZip64ExtraId) {
      std::size_t field = 0;
      for (std::uint64_t* value : {&values.size, &values.compressed, &values.offset}) {
        if (*value != kMarked) continue;
        if (field + 8 > length) break;
        *value = little_endian(&extra[at + 4 + field], 8);
        field += 8;
      }
      return values;
    }
    at += 4 + length;
  }
  return values;
}

// Whether the extra-field area holds a Unicode Path record, whatever it says.
bool has_path_record(std::span<const std::uint8_t> extra) {
  for (std::size_t at = 0; extra.size() - at >= 4;) {
    if (little_endian(&extra[at], 2) == kUnicodePathExtraId) return true;
    at += 4 + little_endian(&extra[at + 2], 2);
    if (at > extra.size()) break;
  }
  return false;
}

// Reads the records of a central directory one after another, through one window of the file.
class RecordWalk {
 public:
  struct Raw {
    const std::uint8_t* header;
    std::string_view stored_name;
    std::span<const std::uint8_t> extra;
    std::uint64_t extra_offset;  // from the start of the directory
  };

  // The directory of `size` bytes at `start`, read from `at` on.
  RecordWalk(const ExactReader& read, std::uint64_t start, std::uint64_t size, std::uint64_t at)
      : read_(read),
        start_(start),
        size_(size),
        at_(at),
        window_(std::min<std::uint64_t>(size, kWindow)) {}

  std::uint64_t at() const { return at_; }

  // The next record, valid until the next call; nothing when it is not a whole record.
  std::optional<Raw> next() {
    if (size_ - at_ < kCentralHeaderSize) return std::nullopt;
    const std::uint8_t* header = bytes_at(at_, kCentralHeaderSize);
    if (header == nullptr || little_endian(header, 4) != kCentralHeader) return std::nullopt;
    std::size_t name_length = little_endian(header + 28, 2);
    std::size_t extra_length = little_endian(header + 30, 2);
    std::size_t rest = name_length + extra_length + little_endian(header + 32, 2);
    if (size_ - at_ - kCentralHeaderSize < rest) return std::nullopt;
    header = bytes_at(at_, kCentralHeaderSize + rest);
    if (header == nullptr) return std::nullopt;
    Raw raw{header,
            {reinterpret_cast<const char*>(header + kCentralHeaderSize), name_length},
            {header + kCentralHeaderSize + name_length, extra_length},
            at_ + kCentralHeaderSize + name_length};
    at_ += kCentralHeaderSize + rest;
    return raw;
  }

 private:
  // Of an archive of many entries the directory takes megabytes; a window holds the largest
  // record.
  static constexpr std::size_t kWindow = 256 * 1024;

  // The `length` bytes at `at` within the directory, which holds them.
  const std::uint8_t* bytes_at(std::uint64_t at, std::size_t length) {
    if (at < window_at_ || at + length > window_at_ + window_length_) {
      window_length_ =
          static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - at));
      if (!read_(start_ + at, std::span(window_).first(window_length_))) return nullptr;
      window_at_ = at;
    }
    return &window_[at - window_at_];
  }

  const ExactReader& read_;
  std::uint64_t start_;
  std::uint64_t size_;
  std::uint64_t at_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  std::size_t window_length_ = 0;
};

struct EndRecord {
  std::uint64_t record;    // where the end record starts
  std::uint64_t position;  // where the directory should end: the (ZIP64) end record
  std::uint64_t entries;
  std::uint64_t directory_size;
  std::uint64_t directory_offset;
  std::uint64_t comment_end;  // where the comment ends by its length, which may be past the file
  EndVerdict verdict = EndVerdict::kSingleDisk;
  std::uint64_t comment_offset() const { return record + kEndRecordSize; }
};

// Every end record within reach of the end of the file (a comment is at most 65535 bytes long),
// the farthest from the end first.
std::vector<EndRecord> find_end_records(const ExactReader& read, std::uint64_t size) {
  constexpr std::uint64_t kReach = kEndRecordSize + 65535;
  std::vector<EndRecord> found;
  if (size < kEndRecordSize) return found;
  std::uint64_t tail_offset = size > kReach ? size - kReach : 0;
  std::vector<std::uint8_t> tail(size - tail_offset);
  if (!read(tail_offset, tail)) return found;
  for (std::size_t end = 0; end + kEndRecordSize <= tail.size(); ++end) {
    const std::uint8_t* record = &tail[end];
    if (little_endian(record, 4) != kEndRecord) continue;
    std::uint64_t at = tail_offset + end;
    EndRecord candidate{at,
                        at,
                        little_endian(record + 10, 2),
                        little_endian(record + 12, 4),
                        little_endian(record + 16, 4),
                        at + kEndRecordSize + little_endian(record + 20, 2)};
    if (little_endian(record + 4, 4) != 0) {
      candidate.verdict = EndVerdict::kMultiDisk;
    } else if (little_endian(record + 8, 2) != candidate.entries) {
      candidate.verdict = EndVerdict::kNoArchive;
    }
    if (end >= kZip64LocatorSize && little_endian(record - kZip64LocatorSize, 4) == kZip64Locator) {
      // As the common readers do, the ZIP64 end record is looked for right before its locator,
      // where a prefix does not move it.
      std::uint64_t position = at - kZip64LocatorSize - kZip64EndRecordSize;
      std::vector<std::uint8_t> zip64(kZip64EndRecordSize);
      if (at < kZip64LocatorSize + kZip64EndRecordSize || !read(position, zip64) ||
          little_endian(zip64.data(), 4) != kZip64EndRecord) {
        continue;
      }
      candidate.position = position;
      candidate.entries = little_endian(&zip64[32], 8);
      candidate.directory_size = little_endian(&zip64[40], 8);
      candidate.directory_offset = little_endian(&zip64[48], 8);
      if (little_endian(&zip64[16], 8) != 0) candidate.verdict = EndVerdict::kMultiDisk;
      if (little_endian(&zip64[24], 8) != candidate.entries) {
        candidate.verdict = EndVerdict::kMultiDisk;
      }
    }
    found.push_back(candidate);
  }
  return found;
}

// The central directory of `end.entries` records at `offset`, or nothing when it is not one. Its
// records are walked once and not kept: where each window of them starts is.
std::optional<ZipLayout> read_directory(const ExactReader& read, const EndRecord& end,
                                        std::uint64_t prefix, std::uint64_t& first_local) {
  if (end.directory_size > (1u << 30)) return std::nullopt;  // libzip judges such archives
  if (end.entries > 0 && !signature_at(read, end.directory_offset + prefix, kCentralHeader)) {
    return std::nullopt;
  }
  const std::uint64_t start = end.directory_offset + prefix;
  const std::uint64_t size = end.directory_size;
  std::uint8_t last = 0;
  if (size > 0 && !read(start + size - 1, {&last, 1})) return std::nullopt;  // all of it is there
  ZipLayout layout{.prefix = prefix,
                   .directory = {.offset = end.directory_offset,
                                 .size = size,
                                 .entries = end.entries,
                                 .window_starts = {}},
                   .end_verdict = end.verdict};
  RecordWalk walk(read, start, size, 0);
  first_local = end.directory_offset;
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    if (i % kWindowRecords == 0) layout.directory.window_starts.push_back(walk.at());
    auto raw = walk.next();
    if (!raw) return std::nullopt;
    if (!walk_extra(raw->extra, end.directory_offset + raw->extra_offset, layout.padding)) {
      return std::nullopt;
    }
    first_local = std::min(first_local, zip64_values(raw->header, raw->extra).offset);
  }
  layout.comment_offset = end.comment_offset() - prefix;
  return layout;
}

// The archive that `end` ends, or nothing when its central directory is not where the record
// says, nor where a prefix before the archive would have moved it.
Result<std::optional<ZipLayout>> layout_ended_by(const ExactReader& read, const EndRecord& end,
                                                 std::uint64_t& first_local) {
  if (end.directory_offset > end.position ||
      end.directory_size > end.position - end.directory_offset) {
    return std::nullopt;
  }
  std::uint64_t gap = end.position - end.directory_offset - end.directory_size;
  if (gap == 0) return read_directory(read, end, 0, first_local);
  // Bytes beyond where the end record says the directory ends: either everything was shifted by
  // a prefix (the directory starts `gap` bytes later than recorded), or something stands between
  // the directory and the end record (it starts where recorded).
  if (auto shifted = read_directory(read, end, gap, first_local)) return shifted;
  if (end.entries > 0 && signature_at(read, end.directory_offset, kCentralHeader)) {
    return fail(invalid_archive_text("Data between the central directory and the end record"));
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<ZipLayout>> read_layout(const ExactReader& read, std::uint64_t size) {
  // An archive may hold a whole other archive in its comment, whose end record then stands near
  // the end of the file too. The archive's own end record is the one nearest the end whose
  // archive does not begin in the comment of another (one that ends an archive itself), wherever
  // its offsets count from.
  struct Ended {
    std::uint64_t start;  // where its first entry (or, without entries, its directory) begins
    EndRecord end;
  };
  std::vector<Ended> archives;
  Result<std::optional<ZipLayout>> chosen = std::nullopt;
  std::uint64_t chosen_comment_end = 0;
  for (const EndRecord& end : find_end_records(read, size)) {
    std::uint64_t first_local = end.directory_offset;
    auto layout = layout_ended_by(read, end, first_local);
    if (layout && !*layout) continue;
    std::uint64_t start = end.directory_offset;
    if (layout) start = first_local + (*layout)->prefix;
    bool in_a_comment = std::ranges::any_of(archives, [&](const Ended& outer) {
      return start >= outer.end.comment_offset() && end.record < outer.end.comment_end;
    });
    archives.push_back({start, end});
    if (in_a_comment) continue;
    chosen = std::move(layout);
    chosen_comment_end = end.comment_end;
  }
  // A comment longer than what follows its record: the file was cut short.
  if (chosen && *chosen && chosen_comment_end > size) {
    return fail(invalid_archive_text("Archive comment runs past the end of the file"));
  }
  return chosen;
}

// Reads up to byte 29, so the caller must pass at least 30 bytes. The signature is returned
// unjudged, and sizes may still be ZIP64 markers.
LocalHeader parse_local_header(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  return {.signature = static_cast<std::uint32_t>(little_endian(at, 4)),
          .flags = static_cast<std::uint16_t>(little_endian(at + 6, 2)),
          .method = static_cast<std::uint16_t>(little_endian(at + 8, 2)),
          .crc = static_cast<std::uint32_t>(little_endian(at + 14, 4)),
          .compressed_size = little_endian(at + 18, 4),
          .size = little_endian(at + 22, 4),
          .name_length = static_cast<std::size_t>(little_endian(at + 26, 2)),
          .extra_length = static_cast<std::size_t>(little_endian(at + 28, 2))};
}

std::optional<StoredSizes> local_sizes(const LocalHeader& header,
                                       std::span<const std::uint8_t> extra) {
  constexpr std::uint16_t kEncrypted = 1u << 0;
  constexpr std::uint16_t kDataDescriptor = 1u << 3;
  constexpr std::uint16_t kStrongEncryption = 1u << 6;
  constexpr std::uint64_t kInZip64Record = 0xffffffff;
  // With a data descriptor the real sizes may stand after the content instead of in this header,
  // so it cannot be relied on for them.
  if ((header.flags & (kEncrypted | kDataDescriptor | kStrongEncryption)) != 0) return std::nullopt;
  StoredSizes sizes{.compressed = header.compressed_size, .uncompressed = header.size};
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    std::size_t length = little_endian(&extra[at + 2], 2);
    if (extra.size() - at - 4 < length) return std::nullopt;
    if (little_endian(&extra[at], 2) == kZip64ExtraId) {
      // Only the fields marked in the fixed header are present: the uncompressed size first.
      std::size_t field = at + 4;
      // With both sizes marked, the record holds the uncompressed one in its first 8 bytes and the
      // compressed one in the next 8. With one marked, that one comes first.
      for (std::uint64_t* size : {&sizes.uncompressed, &sizes.compressed}) {
        if (*size != kInZip64Record) continue;
        if (field + 8 > at + 4 + length) return std::nullopt;
        *size = little_endian(&extra[field], 8);
        field += 8;
      }
    }
    at += 4 + length;
  }
  // Stricter than walk_extra: even 1 to 3 leftover bytes, zero or not, mean no answer.
  if (at != extra.size()) return std::nullopt;
  // A size still equal to the marker was never replaced by a ZIP64 record. A ZIP64 value of
  // exactly 4294967295 is turned down as well.
  if (header.compressed_size == kInZip64Record && sizes.compressed == kInZip64Record) {
    return std::nullopt;
  }
  if (header.size == kInZip64Record && sizes.uncompressed == kInZip64Record) return std::nullopt;
  return sizes;
}

Result<std::optional<std::uint64_t>> check_local_header(const ExactReader& read,
                                                        const CentralRecord& record) {
  std::uint8_t header[kLocalHeaderSize];
  if (!read(record.local_offset, header))
    return fail(invalid_archive_text("Premature end of file"));
  LocalHeader fields = parse_local_header(header);
  if (fields.signature != kLocalHeader) {
    return fail(invalid_archive_text("Wrong local file header signature"));
  }
  std::size_t name_length = fields.name_length;
  std::vector<std::uint8_t> name_and_extra(name_length + fields.extra_length);
  if (!read(record.local_offset + kLocalHeaderSize, name_and_extra)) return std::nullopt;
  std::string_view name(reinterpret_cast<const char*>(name_and_extra.data()), name_length);
  std::span<const std::uint8_t> extra = std::span(name_and_extra).subspan(name_length);
  // Either header may carry the Unicode Path record and store the name otherwise.
  if (name != record.stored_name && name_as_read(name, extra) != record.name) {
    return fail(invalid_archive_text("Local file name differs from the central directory"));
  }
  return record.local_offset + kLocalHeaderSize + name_and_extra.size();
}

std::optional<CentralRecords> read_window(const ExactReader& read, const Directory& directory,
                                          std::size_t window) {
  if (window >= directory.window_count()) return std::nullopt;
  RecordWalk walk(read, directory.offset, directory.size, directory.window_starts[window]);
  CentralRecords records;
  for (std::size_t i = directory.window_size(window); i > 0; --i) {
    auto raw = walk.next();
    if (!raw) return std::nullopt;
    Zip64Values values = zip64_values(raw->header, raw->extra);
    std::optional<std::string_view> renamed = unicode_path_name(raw->stored_name, raw->extra);
    bool path_record = renamed.has_value() || has_path_record(raw->extra);
    if (renamed == raw->stored_name) renamed.reset();
    records.add({.stored_name = raw->stored_name,
                 .name = renamed.value_or(raw->stored_name),
                 .local_offset = values.offset,
                 .compressed_size = values.compressed,
                 .size = values.size,
                 .crc = static_cast<std::uint32_t>(little_endian(raw->header + 16, 4)),
                 .method = static_cast<std::uint16_t>(little_endian(raw->header + 10, 2)),
                 .flags = static_cast<std::uint16_t>(little_endian(raw->header + 8, 2)),
                 .path_record = path_record});
  }
  return records;
}

std::size_t Directory::window_size(std::size_t window) const {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kWindowRecords, entries - std::uint64_t{window} * kWindowRecords));
}

std::uint64_t Directory::window_end(std::size_t window) const {
  return window + 1 < window_starts.size() ? window_starts[window + 1] : size;
}

std::optional<std::string_view> unicode_path_name(std::string_view stored_name,
                                                  std::span<const std::uint8_t> extra) {
  constexpr std::size_t kVersionAndChecksum = 5;
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    std::size_t length = little_endian(&extra[at + 2], 2);
    if (extra.size() - at - 4 < length) break;
    if (little_endian(&extra[at], 2) == kUnicodePathExtraId) {
      // Only the first record counts, as libzip reads it.
      std::span<const std::uint8_t> record = extra.subspan(at + 4, length);
      if (length < kVersionAndChecksum || record[0] != 1) break;
      std::uint32_t checksum = update_crc32(
          0, {reinterpret_cast<const std::uint8_t*>(stored_name.data()), stored_name.size()});
      std::string_view name(reinterpret_cast<const char*>(record.data()) + kVersionAndChecksum,
                            length - kVersionAndChecksum);
      if (little_endian(&record[1], 4) != checksum || !is_valid_utf8(name)) break;
      return name;
    }
    at += 4 + length;
  }
  return std::nullopt;
}

void CentralRecords::add(const CentralRecord& record) {
  bool renamed = record.renamed();
  std::size_t length = record.stored_name.size() + (renamed ? record.name.size() : 0);
  // The first record makes the first block even when its names are empty.
  if (blocks_.empty() || kBlockSize - used_ < length) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    used_ = 0;
  }
  char* text = blocks_.back().get() + used_;
  std::ranges::copy(record.stored_name, text);
  if (renamed) std::ranges::copy(record.name, text + record.stored_name.size());
  records_.push_back(
      {.local_offset = record.local_offset,
       .compressed_size = record.compressed_size,
       .size = record.size,
       .crc = record.crc,
       .block = static_cast<std::uint32_t>(blocks_.size() - 1),
       .at = static_cast<std::uint32_t>(used_),
       .method = record.method,
       .flags = record.flags,
       .stored_length = static_cast<std::uint16_t>(record.stored_name.size()),
       .renamed_length = static_cast<std::uint16_t>(renamed ? record.name.size() : 0),
       .renamed = renamed,
       .path_record = record.path_record});
  used_ += length;
}

CentralRecord CentralRecords::operator[](std::size_t index) const {
  const Packed& packed = records_[index];
  const char* text = blocks_[packed.block].get() + packed.at;
  std::string_view stored(text, packed.stored_length);
  return {.stored_name = stored,
          .name = packed.renamed
                      ? std::string_view(text + packed.stored_length, packed.renamed_length)
                      : stored,
          .local_offset = packed.local_offset,
          .compressed_size = packed.compressed_size,
          .size = packed.size,
          .crc = packed.crc,
          .method = packed.method,
          .flags = packed.flags,
          .path_record = packed.path_record};
}

std::string name_as_read(std::string_view stored_name, std::span<const std::uint8_t> extra) {
  return std::string(unicode_path_name(stored_name, extra).value_or(stored_name));
}

}  // namespace kavelo::zip
