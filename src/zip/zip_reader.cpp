#include "zip/zip_reader.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "zip/deflate_codec.h"
#include "zip/zip_decoders.h"
#include "zip/zip_layout.h"

namespace kavelo::zip {

namespace {

std::string describe_zip_error(const zip_error_t* error) {
  int code = zip_error_code_zip(error);
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    return io_error_text(describe_os_error(zip_error_code_system(error)));
  }
  switch (code) {
    case ZIP_ER_MULTIDISK:
      return unsupported_archive_text("Support for multi-disk files is not implemented");
    case ZIP_ER_COMPNOTSUPP:
      return unsupported_archive_text("Compression method not supported");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return unsupported_archive_text("Password required to decrypt file");
    case ZIP_ER_MEMORY:
      return io_error_text("Cannot allocate memory");
    default: {
      zip_error_t copy;
      zip_error_init_with_code(&copy, code);
      std::string text = invalid_archive_text(zip_error_strerror(&copy));
      zip_error_fini(&copy);
      return text;
    }
  }
}

}  // namespace

// Where the archive's bytes are: an open file, read at positions (so the file is opened and
// shared the way the platform wants and every read error keeps its system code), or memory.
struct Bytes {
  NativeFile file;
  std::span<const std::uint8_t> memory;
  std::uint64_t size;      // from `base` on
  std::uint64_t base = 0;  // where the archive proper starts (after a prefix)

  std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= size) return 0;
    if (out.size() > size - offset) out = out.first(size - offset);
    offset += base;
    if (file == no_file()) {
      if (offset >= memory.size()) return 0;
      std::size_t count = std::min<std::uint64_t>(out.size(), memory.size() - offset);
      std::memcpy(out.data(), memory.data() + offset, count);
      return count;
    }
    return read_file_at(file, offset, out);
  }
};

namespace {

template <typename Source>
bool read_exactly(Source& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = source.read_at(offset + done, out.subspan(done));
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

// Small reads are served from a block read ahead: opening the entries one after another reads
// their local headers, a few dozen bytes each and near each other, several times each.
class ReadAhead {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;

  std::expected<std::size_t, int> read_at(const Bytes& bytes, std::uint64_t offset,
                                          std::span<std::uint8_t> out) {
    if (out.size() >= kBlock) return bytes.read_at(offset, out);
    if (offset < start_ || offset + out.size() > start_ + length_) {
      if (!block_) block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
      auto got = bytes.read_at(offset, {block_.get(), kBlock});
      if (!got) return got;
      start_ = offset;
      length_ = *got;
    }
    std::size_t count = std::min<std::uint64_t>(out.size(), start_ + length_ - offset);
    std::memcpy(out.data(), block_.get() + (offset - start_), count);
    return count;
  }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

}  // namespace

// libzip reads the archive through this source.
struct FileSource {
  Bytes bytes;
  std::uint64_t offset = 0;
  zip_error_t error;
  Padding padding;
  std::uint64_t comment_offset;
  ReadAhead ahead;

  std::expected<std::size_t, int> read_at(std::uint64_t at, std::span<std::uint8_t> out) {
    return ahead.read_at(bytes, at, out);
  }

  // Shows padding bytes, the archive comment and anything after it in [from, from + out.size())
  // as zeros. Padding is under 4 bytes long, so only entries starting up to 3 bytes before `from`
  // can reach into the range.
  void blank(std::uint64_t from, std::span<std::uint8_t> out) const {
    for (auto it = padding.lower_bound(from >= 3 ? from - 3 : 0);
         it != padding.end() && it->first < from + out.size(); ++it) {
      for (std::uint64_t at = it->first; at < it->first + it->second; ++at) {
        if (at >= from && at - from < out.size()) out[at - from] = 0;
      }
    }
    if (from + out.size() > comment_offset) {
      std::uint64_t skip = comment_offset > from ? comment_offset - from : 0;
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(skip), out.end(), 0);
    }
  }
};

namespace {

zip_int64_t file_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* bytes = static_cast<char*>(data);
      zip_uint64_t done = 0;
      std::uint64_t start = source->offset;
      while (done < length && source->offset < source->bytes.size) {
        auto got = source->read_at(source->offset,
                                   {reinterpret_cast<std::uint8_t*>(bytes) + done, length - done});
        if (!got) {
          zip_error_set(&source->error, ZIP_ER_READ, got.error());
          return -1;
        }
        if (*got == 0) break;
        done += *got;
        source->offset += *got;
      }
      source->blank(start, {reinterpret_cast<std::uint8_t*>(bytes), done});
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->bytes.size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Seeking past the end is allowed: the read there comes back short, which libzip reports
      // as a premature end of the archive.
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &source->error);
      if (args == nullptr) return -1;
      zip_int64_t base = 0;
      if (args->whence == SEEK_CUR) base = static_cast<zip_int64_t>(source->offset);
      if (args->whence == SEEK_END) base = static_cast<zip_int64_t>(source->bytes.size);
      zip_int64_t target = base + args->offset;
      if (target < 0) {
        zip_error_set(&source->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      source->offset = static_cast<zip_uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->offset);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is no archive
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE |
             ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// libzip hands out names with every NUL byte turned into a space, but an entry whose stored name
// holds NUL must be skipped: those entries, mapped to their stored names.
std::unordered_map<std::uint64_t, std::string> names_with_nul(const ZipLayout& layout) {
  std::unordered_map<std::uint64_t, std::string> found;
  for (std::uint64_t i = 0; i < layout.records.size(); ++i) {
    std::string_view stored = layout.records[i].stored_name;
    if (stored.find('\0') != std::string::npos) found.emplace(i, stored);
  }
  return found;
}

}  // namespace

ZipArchive::ZipArchive(zip_t* archive, ScopedFile file, FileSource& source, ZipLayout layout)
    : archive_(archive),
      file_(std::move(file)),
      source_(&source),
      names_with_nul_(names_with_nul(layout)),
      records_(std::move(layout.records)),
      decoders_(std::make_unique<ContentDecoders>()) {}

ZipArchive::~ZipArchive() {
  zip_discard(archive_);
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(ScopedFile file) {
  return open_source(std::move(file), {});
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  return open_source(ScopedFile(), bytes);
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_source(ScopedFile file,
                                                            std::span<const std::uint8_t> memory) {
  Bytes bytes{file.get(), memory, memory.size()};
  if (file.valid()) {
    auto size = file_size(file.get());
    if (!size) return fail(io_error_text(describe_os_error(size.error())));
    bytes.size = *size;
  }
  return open_bytes(std::move(file), bytes);
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_companion() const {
  const Bytes& mine = source_->bytes;
  return open_bytes(ScopedFile(), Bytes{mine.file, mine.memory, mine.base + mine.size});
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_bytes(ScopedFile file, Bytes bytes) {
  auto reader = [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    return read_exactly(bytes, offset, out);
  };
  auto layout = read_layout(reader, bytes.size);
  if (!layout) return fail(layout.error());
  if (*layout) {
    bytes.base = (*layout)->prefix;
    bytes.size -= (*layout)->prefix;
  }
  auto* state = new FileSource{bytes,
                               0,
                               {},
                               *layout ? (*layout)->padding : Padding{},
                               *layout ? (*layout)->comment_offset : bytes.size};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(file_source, state, &error);
  if (source == nullptr) {
    zip_error_fini(&state->error);
    delete state;
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  // Every entry is checked against its central record when it is opened; an archive whose
  // directory libzip reads but the layout reading does not is one the readers disagree on.
  if (!*layout ||
      (*layout)->records.size() != static_cast<std::uint64_t>(zip_get_num_entries(archive, 0))) {
    zip_discard(archive);
    return fail(invalid_archive_text("Zip archive inconsistent"));
  }
  return std::unique_ptr<ZipArchive>(
      new ZipArchive(archive, std::move(file), *state, std::move(**layout)));
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::uint64_t ZipArchive::entry_size(std::uint64_t index) const {
  zip_stat_t stat;
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
  return stat.size;
}

std::string ZipArchive::entry_name(std::uint64_t index) const {
  if (auto stored = names_with_nul_.find(index); stored != names_with_nul_.end()) {
    return stored->second;
  }
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_STRICT);
  return name != nullptr ? name : "";
}

std::optional<ZipArchive::EntryRecord> ZipArchive::entry_record(std::uint64_t index) const {
  zip_stat_t stat;
  if (index >= records_.size() || zip_stat_index(archive_, index, 0, &stat) != 0) {
    return std::nullopt;
  }
  constexpr zip_uint64_t kNeeded = ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                                   ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & kNeeded) != kNeeded) return std::nullopt;
  CentralRecord central = records_[index];
  return EntryRecord{.stored_name = std::string(central.stored_name),
                     .local_offset = source_->bytes.base + central.local_offset,
                     .content = {.method = stat.comp_method, .size = stat.size, .crc = stat.crc},
                     .compressed_size = stat.comp_size,
                     .encrypted = stat.encryption_method != ZIP_EM_NONE};
}

Result<ZipEntry> ZipArchive::open_entry(std::uint64_t index) {
  zip_stat_t stat;
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_STRICT, &stat) != 0) {
    return fail(describe_zip_error(zip_get_error(archive_)));
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return fail(unsupported_archive_text("Password required to decrypt file"));
  }
  if (!ContentDecoders::decodes(stat.comp_method)) {
    return fail(unsupported_archive_text("Compression method not supported"));
  }
  auto reader = [this](std::uint64_t offset, std::span<std::uint8_t> out) {
    return read_exactly(*source_, offset, out);
  };
  if (auto local = check_local_header(reader, records_[index], source_->padding); !local) {
    return fail(local.error());
  }
  zip_file_t* file = zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
  if (file == nullptr) return fail(describe_zip_error(zip_get_error(archive_)));
  std::string name = stat.name != nullptr ? stat.name : "";
  if (auto stored = names_with_nul_.find(index); stored != names_with_nul_.end()) {
    name = stored->second;
  }
  return ZipEntry(file, std::move(name), stat.comp_method, stat.size, stat.crc, *decoders_);
}

ZipEntry::ZipEntry(zip_file_t* file, std::string name, std::uint16_t method, std::uint64_t size,
                   std::uint32_t crc, ContentDecoders& decoders)
    : file_(file),
      name_(std::move(name)),
      method_(method),
      expected_size_(size),
      expected_crc_(crc),
      decoders_(&decoders) {}

ZipEntry ZipEntry::from_stored_data(std::string name, const ContentRecord& record,
                                    RawInput::Reader raw, ContentDecoders& decoders) {
  ZipEntry entry(nullptr, std::move(name), record.method, record.size, record.crc, decoders);
  entry.raw_ = std::move(raw);
  return entry;
}

ZipEntry::ZipEntry(ZipEntry&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      raw_(std::move(other.raw_)),
      name_(std::move(other.name_)),
      method_(other.method_),
      expected_size_(other.expected_size_),
      expected_crc_(other.expected_crc_),
      decoders_(other.decoders_),
      started_(other.started_),
      finished_(other.finished_),
      produced_(other.produced_),
      crc_(other.crc_) {}

ZipEntry::~ZipEntry() {
  if (file_ != nullptr) zip_fclose(file_);
}

Result<std::size_t> ZipEntry::read(std::span<std::uint8_t> out) {
  if (finished_ || out.empty()) return 0;
  if (!started_) {
    RawInput::Reader reader = raw_;
    if (file_ != nullptr) {
      reader = [file = file_](std::span<std::uint8_t> raw) -> Result<std::size_t> {
        zip_int64_t got = zip_fread(file, raw.data(), raw.size());
        if (got < 0) return fail(describe_zip_error(zip_file_get_error(file)));
        return static_cast<std::size_t>(got);
      };
    }
    if (auto ok = decoders_->start(method_, expected_size_, std::move(reader)); !ok) {
      return fail(ok.error());
    }
    started_ = true;
  }
  // Ask for at most one byte more than the recorded size, so that longer content shows at once.
  std::uint64_t left = expected_size_ - produced_;
  if (left < out.size()) out = out.first(static_cast<std::size_t>(left) + 1);
  auto count = decoders_->read(out);
  if (!count) return fail(count.error());
  if (*count == 0) {
    finished_ = true;
    if (produced_ != expected_size_) {
      return fail(invalid_archive_text("content size differs from the recorded size"));
    }
    if (crc_ != expected_crc_) return fail(std::string("Invalid checksum"));
    return 0;
  }
  produced_ += *count;
  if (produced_ > expected_size_) {
    finished_ = true;
    return fail(invalid_archive_text("content size differs from the recorded size"));
  }
  crc_ = update_crc32(crc_, out.first(*count));
  return *count;
}

}  // namespace kavelo::zip
