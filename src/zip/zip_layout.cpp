/*
 * Reads a ZIP archive's structure directly from its bytes, to learn where its records lie and
 * whether its headers agree. read_layout finds the end record near the end of the file, works out
 * whether a prefix shifted the archive, and walks the central directory into a ZipLayout of names,
 * local offsets and padding. check_local_header then compares one such record with the local
 * header it points to, and local_sizes tells whether a local header alone gives an entry's sizes.
 * Layouts that cannot be made out give an empty optional, while definite contradictions give an
 * error text.
 */
#include "zip/zip_layout.h"

#include <algorithm>

#include "zip/zip_decoders.h"

namespace kavelo::zip {

namespace {

constexpr std::uint32_t kLocalHeader = kLocalHeaderSignature;
constexpr std::uint32_t kCentralHeader = kCentralHeaderSignature;
constexpr std::uint32_t kEndRecord = kEndRecordSignature;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
// These sizes cover the fixed part of each record; names, extra fields and comments follow it.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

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

// The local header offset of a central record, from its ZIP64 extra record when it is marked so.
std::uint64_t local_offset(const std::uint8_t* header, std::span<const std::uint8_t> extra) {
  std::uint64_t offset = little_endian(header + 42, 4);
  if (offset != 0xffffffff) return offset;
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    std::size_t id = little_endian(&extra[at], 2);
    std::size_t length =
        std::min<std::size_t>(little_endian(&extra[at + 2], 2), extra.size() - at - 4);
    if (id == kZip64ExtraId) {
      // Only the fields marked in the fixed header are present, in this order.
      std::size_t field = 0;
      // The uncompressed and compressed sizes come before the offset, each present only when
      // marked. With both marked the offset starts at byte 16 and the record must hold 24 bytes;
      // with neither it starts at 0.
      if (little_endian(header + 24, 4) == 0xffffffff) field += 8;
      if (little_endian(header + 20, 4) == 0xffffffff) field += 8;
      if (field + 8 <= length) return little_endian(&extra[at + 4 + field], 8);
    }
    at += 4 + length;
  }
  // No usable ZIP64 record was found, so the marker value itself is returned.
  return offset;
}

struct EndRecord {
  std::uint64_t position;  // where the directory should end: the (ZIP64) end record
  std::uint64_t entries;
  std::uint64_t directory_size;
  std::uint64_t directory_offset;
};

std::optional<EndRecord> find_end_record(const ExactReader& read, std::uint64_t size) {
  // The archive comment has a 16-bit length, so the end record starts at most 65557 bytes before
  // the end of the file.
  constexpr std::uint64_t kReach = kEndRecordSize + 65535;
  if (size < kEndRecordSize) return std::nullopt;
  std::uint64_t tail_offset = size > kReach ? size - kReach : 0;
  std::vector<std::uint8_t> tail(size - tail_offset);
  if (!read(tail_offset, tail)) return std::nullopt;
  // Searches backwards from the last place a whole end record fits, so the latest one wins. The
  // decrement happens in the test: a 22-byte tail starts with end at 1 and examines position 0.
  for (std::size_t end = tail.size() - kEndRecordSize + 1; end-- > 0;) {
    const std::uint8_t* record = &tail[end];
    if (little_endian(record, 4) != kEndRecord) continue;
    // The signature may occur by chance inside other data; a candidate whose comment would run
    // past the file's end is passed over.
    if (end + kEndRecordSize + little_endian(record + 20, 2) > tail.size()) continue;
    EndRecord found{tail_offset + end, little_endian(record + 10, 2), little_endian(record + 12, 4),
                    little_endian(record + 16, 4)};
    if (end >= kZip64LocatorSize && little_endian(record - kZip64LocatorSize, 4) == kZip64Locator) {
      // As the common readers do, the ZIP64 end record is looked for right before its locator,
      // where a prefix does not move it.
      std::uint64_t position = found.position - kZip64LocatorSize - kZip64EndRecordSize;
      std::vector<std::uint8_t> zip64(kZip64EndRecordSize);
      // The subtraction above wraps when too few bytes precede the end record. The size test comes
      // first, so such a position is never read.
      if (found.position < kZip64LocatorSize + kZip64EndRecordSize || !read(position, zip64) ||
          little_endian(zip64.data(), 4) != kZip64EndRecord) {
        // A locator without its record ends the search; the 32-bit fields are not used instead, as
        // they may hold only markers.
        return std::nullopt;
      }
      // The position moves too, because in a ZIP64 archive the directory ends at the ZIP64 end
      // record.
      found = {position, little_endian(&zip64[32], 8), little_endian(&zip64[40], 8),
               little_endian(&zip64[48], 8)};
    }
    return found;
  }
  return std::nullopt;
}

// The central directory of `end.entries` records at `offset`, or nothing when it is not one.
std::optional<ZipLayout> read_directory(const ExactReader& read, const EndRecord& end,
                                        std::uint64_t prefix) {
  // Tested before the directory is allocated, since the size comes straight from the file.
  if (end.directory_size > (1u << 30)) return std::nullopt;  // libzip judges such archives
  std::vector<std::uint8_t> directory(end.directory_size);
  if (!read(end.directory_offset + prefix, directory)) return std::nullopt;
  ZipLayout layout{.prefix = prefix};
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    // Stops at the first place without a whole central header, so an entry count that is too high
    // cannot carry the walk past the directory.
    if (directory.size() - at < kCentralHeaderSize ||
        little_endian(&directory[at], 4) != kCentralHeader) {
      return std::nullopt;
    }
    const std::uint8_t* header = &directory[at];
    std::size_t name_length = little_endian(header + 28, 2);
    std::size_t extra_length = little_endian(header + 30, 2);
    std::size_t rest = name_length + extra_length + little_endian(header + 32, 2);
    if (directory.size() - at - kCentralHeaderSize < rest) return std::nullopt;
    std::span<const std::uint8_t> extra(header + kCentralHeaderSize + name_length, extra_length);
    // Leaves the prefix out, so padding positions count from the start of the archive proper, as
    // recorded offsets do.
    std::uint64_t extra_offset = end.directory_offset + at + kCentralHeaderSize + name_length;
    if (!walk_extra(extra, extra_offset, layout.padding)) return std::nullopt;
    layout.records.push_back(
        {std::string(reinterpret_cast<const char*>(header + kCentralHeaderSize), name_length),
         local_offset(header, extra)});
    at += kCentralHeaderSize + rest;
  }
  return layout;
}

}  // namespace

Result<std::optional<ZipLayout>> read_layout(const ExactReader& read, std::uint64_t size) {
  auto end = find_end_record(read, size);
  // The offset is compared first, so that the subtraction in the second test cannot wrap.
  if (!end || end->directory_offset > end->position ||
      end->directory_size > end->position - end->directory_offset) {
    return std::nullopt;
  }
  // With the end record at 1000 and a directory of 200 bytes recorded at 700, the gap is 100, and
  // the next step tries the directory at 800.
  std::uint64_t gap = end->position - end->directory_offset - end->directory_size;
  if (gap == 0) return read_directory(read, *end, 0);
  // Bytes beyond where the end record says the directory ends: either everything was shifted by
  // a prefix (the directory starts `gap` bytes later than recorded), or something stands between
  // the directory and the end record (it starts where recorded).
  if (auto shifted = read_directory(read, *end, gap)) return shifted;
  // Reached when no directory could be read at the shifted place. A central header at the recorded
  // offset proves that nothing was shifted and the extra bytes follow the directory. An empty
  // directory has no header to look for.
  if (end->entries > 0 && signature_at(read, end->directory_offset, kCentralHeader)) {
    return fail(invalid_archive_text("Data between the central directory and the end record"));
  }
  return std::nullopt;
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

Status check_local_header(const ExactReader& read, const CentralRecord& record, Padding& padding) {
  std::uint8_t header[kLocalHeaderSize];
  if (!read(record.local_offset, header)) return {};  // libzip reports the short read
  LocalHeader fields = parse_local_header(header);
  if (fields.signature != kLocalHeader) {
    return fail(invalid_archive_text("Wrong local file header signature"));
  }
  std::size_t name_length = fields.name_length;
  std::vector<std::uint8_t> name_and_extra(name_length + fields.extra_length);
  if (!read(record.local_offset + kLocalHeaderSize, name_and_extra)) return {};
  std::string_view name(reinterpret_cast<const char*>(name_and_extra.data()), name_length);
  // Compared byte for byte, so that a reader going by the local header and one going by the
  // directory see the same name.
  if (name != record.stored_name) {
    return fail(invalid_archive_text("Local file name differs from the central directory"));
  }
  (void)walk_extra(std::span(name_and_extra).subspan(name_length),
                   record.local_offset + kLocalHeaderSize + name_length, padding);
  // A malformed local extra area does not fail the check; the walk serves only to note padding.
  return {};
}

}  // namespace kavelo::zip
