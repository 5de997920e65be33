#pragma once
// The container's layout as the common readers see it, read before libzip opens the archive, so
// that archives those readers accept open here too and archives they refuse are refused:
// - data before the first local header (a prefix, as in self-extracting archives) is found by the
//   offset the end record implies, and the archive is read from where it really starts;
// - extra-field areas that end in a few bytes too short to form a record (padding some writers
//   leave) are accepted;
// - an archive held in the comment of another ends at the end of the file too: the archive read
//   is the one nearest the end that does not begin in another end record's comment;
// - data between the central directory and the end record, an archive comment that runs past the
//   end of the file, a local header with a wrong signature, and a local header naming another
//   file than the central directory are refused.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavelo::zip {

// Reads exactly out.size() bytes at `offset`, false when they are not all there.
using ExactReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Bytes of an extra-field area too short to form a record, shown to libzip as zeros (the
// padding it accepts itself): their length by their offset from the start of the archive proper.
using Padding = std::map<std::uint64_t, std::uint8_t>;

// A central directory record as the reader needs it.
struct CentralRecord {
  std::string_view stored_name;  // the name's bytes as stored
  std::string_view name;         // the same, or the name that its Unicode Path record gives
  std::uint64_t local_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  bool path_record = false;  // it carries a Unicode Path record, used or not

  bool renamed() const { return name.data() != stored_name.data(); }
  bool encrypted() const { return (flags & 1u) != 0; }
};

// Records of a central directory, packed, with their names kept in large blocks.
class CentralRecords {
 public:
  // Copies the record and its names.
  void add(const CentralRecord& record);
  std::size_t size() const { return records_.size(); }
  // Valid for as long as the records are.
  CentralRecord operator[](std::size_t index) const;

 private:
  struct Packed {
    std::uint64_t local_offset;
    std::uint64_t compressed_size;
    std::uint64_t size;
    std::uint32_t crc;
    std::uint32_t block;
    std::uint32_t at;  // in the block: the stored name, then the other name if there is one
    std::uint16_t method;
    std::uint16_t flags;
    std::uint16_t stored_length;
    std::uint16_t renamed_length;
    bool renamed;
    bool path_record;
  };
  static constexpr std::size_t kBlockSize = 256 * 1024;  // holds the longest pair of names
  std::vector<Packed> records_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockSize;  // of the last block
};

// The central directory is read a window of this many records at a time: an archive may have
// hundreds of thousands of entries, and no reader holds all of their records at once.
inline constexpr std::size_t kWindowRecords = 4096;

// Where the central directory stands, and where each window of its records starts.
struct Directory {
  std::uint64_t offset = 0;  // from the start of the archive proper
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  // Where record i * kWindowRecords starts, from the start of the directory.
  std::vector<std::uint64_t> window_starts;

  std::size_t window_count() const { return window_starts.size(); }
  // How many records window `window` holds.
  std::size_t window_size(std::size_t window) const;
  // Where it ends, from the start of the directory.
  std::uint64_t window_end(std::size_t window) const;
};

// What the end record says of the disks the archive spans, judged as libzip judges it.
enum class EndVerdict { kSingleDisk, kMultiDisk, kNoArchive };

struct ZipLayout {
  std::uint64_t prefix = 0;  // bytes before the archive proper
  Directory directory;
  EndVerdict end_verdict = EndVerdict::kSingleDisk;
  Padding padding;
  // Where the end record's comment starts, from the start of the archive proper. libzip is shown
  // zeros from there on, so that it finds no end record of an archive held in the comment.
  std::uint64_t comment_offset = std::numeric_limits<std::uint64_t>::max();
};

// The records of window `window` of `directory`, read through `read` (offsets within the archive
// proper). Nothing when they are not all there as the layout found them.
std::optional<CentralRecords> read_window(const ExactReader& read, const Directory& directory,
                                          std::size_t window);

// The layout of the archive of `size` bytes. Nothing when no well-formed end record and central
// directory were found (libzip's own verdict stands then). Err: the "invalid Zip archive" text for
// data between the central directory and the end record, and for a comment that runs past the end
// of the file.
Result<std::optional<ZipLayout>> read_layout(const ExactReader& read, std::uint64_t size);

// Signatures that can stand where the next local header is looked for.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::size_t kLocalHeaderSize = 30;

// The fixed part of a local header, as its fields say.
struct LocalHeader {
  std::uint32_t signature = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::size_t name_length = 0;
  std::size_t extra_length = 0;
};

// Reads the fixed part of a local header (`bytes` holds at least kLocalHeaderSize bytes).
LocalHeader parse_local_header(std::span<const std::uint8_t> bytes);

struct StoredSizes {
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
};

// The entry's sizes as its local header alone tells them, its ZIP64 extra record filling in the
// fields marked so, given the header's extra-field area. Nothing when the header leaves them to a
// data descriptor after the data (flag bit 3), when the entry is encrypted (bits 0 and 6), or when
// the extra-field area is not made of whole records.
std::optional<StoredSizes> local_sizes(const LocalHeader& header,
                                       std::span<const std::uint8_t> extra);

// The name that a header storing `stored_name` with the extra-field area `extra` is read by: the
// UTF-8 name of its Info-ZIP Unicode Path record, where the record is of version 1 and names the
// stored name by its CRC-32 (a record left from before a rename is stale), otherwise the stored
// name. libzip names entries so too.
std::string name_as_read(std::string_view stored_name, std::span<const std::uint8_t> extra);
// The same name where a Unicode Path record gives it; nothing where the stored name stands.
std::optional<std::string_view> unicode_path_name(std::string_view stored_name,
                                                  std::span<const std::uint8_t> extra);

// Checks the local header of `record` (offsets within the archive proper) against it and answers
// where the entry's stored data starts; nothing when the file ends inside the header's name or
// extra field. Err: the "invalid Zip archive" text.
Result<std::optional<std::uint64_t>> check_local_header(const ExactReader& read,
                                                        const CentralRecord& record);

}  // namespace kavelo::zip
