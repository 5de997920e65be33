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

// Turns a libzip error into one of the three failure texts. A system error with a real code comes
// first, so that the operating system's reason is reported instead of libzip's general one.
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
      // zip_error_strerror needs a writable error object and keeps its text in there, so a copy is
      // used for the const error. The text is put into a std::string before zip_error_fini frees
      // it.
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

  // Answers how many bytes were read, which can be fewer than asked for; 0 means the end and the
  // error value is a system code. `offset` counts from the start of the archive proper.
  std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= size) return 0;
    // The test above keeps this subtraction from wrapping. With size 100 and offset 90, a request
    // for 64 bytes is cut to 10. Both steps use offsets without the prefix, so they must come
    // before `base` is added.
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

// What libzip is shown of the archive: the archive itself, its padding bytes, comment and anything
// after the comment as zeros; or a view of one window of the central directory's records at the
// directory's place, nothing but zeros before it and an end record of its own after it.
struct FileSource {
  const Bytes* bytes;
  const Padding* padding;
  std::uint64_t comment_offset;
  std::uint64_t size;
  // The view's: where the directory's records are shown, where the shown ones start within the
  // archive, how many bytes they take, and the end records after them.
  bool view = false;
  std::uint64_t records_at = 0;
  std::uint64_t records_from = 0;
  std::uint64_t records_length = 0;
  std::vector<std::uint8_t> end_records;
  ReadAhead ahead;
  std::uint64_t offset = 0;
  zip_error_t error;

  // Reads what libzip is shown at `at`: as many bytes as lie in one of the view's parts.
  std::expected<std::size_t, int> read_at(std::uint64_t at, std::span<std::uint8_t> out) {
    if (at >= size) return 0;
    if (out.size() > size - at) out = out.first(size - at);
    if (!view) {
      auto got = ahead.read_at(*bytes, at, out);
      if (got) blank(at, out.first(*got));
      return got;
    }
    if (at < records_at) {
      out = out.first(std::min<std::uint64_t>(out.size(), records_at - at));
      std::ranges::fill(out, 0);
      return out.size();
    }
    if (at < records_at + records_length) {
      out = out.first(std::min<std::uint64_t>(out.size(), records_at + records_length - at));
      std::uint64_t from = records_from + (at - records_at);
      auto got = ahead.read_at(*bytes, from, out);
      if (got) blank(from, out.first(*got));
      return got;
    }
    std::size_t skip = static_cast<std::size_t>(at - records_at - records_length);
    std::size_t count = std::min(out.size(), end_records.size() - skip);
    std::memcpy(out.data(), end_records.data() + skip, count);
    return count;
  }

  // Shows padding bytes, the archive comment and anything after it in [from, from + out.size())
  // (offsets within the archive) as zeros. Padding is under 4 bytes long, so only entries starting
  // up to 3 bytes before `from` can reach into the range.
  void blank(std::uint64_t from, std::span<std::uint8_t> out) const {
    for (auto it = padding->lower_bound(from >= 3 ? from - 3 : 0);
         it != padding->end() && it->first < from + out.size(); ++it) {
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

void put_little_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An end record for `entries` records of `length` bytes at `offset`, with the ZIP64 end record
// and its locator before it where the offset does not fit the plain record.
std::vector<std::uint8_t> end_records(std::uint64_t offset, std::uint64_t length,
                                      std::uint64_t entries) {
  std::vector<std::uint8_t> out;
  bool zip64 = offset >= 0xffffffff || length >= 0xffffffff;
  if (zip64) {
    put_little_endian(out, 0x06064b50, 4);
    put_little_endian(out, 44, 8);  // the size of the rest of the record
    put_little_endian(out, 45, 2);  // made by
    put_little_endian(out, 45, 2);  // needed
    put_little_endian(out, 0, 4);   // this disk
    put_little_endian(out, 0, 4);   // the directory's disk
    put_little_endian(out, entries, 8);
    put_little_endian(out, entries, 8);
    put_little_endian(out, length, 8);
    put_little_endian(out, offset, 8);
    put_little_endian(out, 0x07064b50, 4);
    put_little_endian(out, 0, 4);  // the ZIP64 end record's disk
    put_little_endian(out, offset + length, 8);
    put_little_endian(out, 1, 4);  // disks
  }
  put_little_endian(out, kEndRecordSignature, 4);
  put_little_endian(out, 0, 4);  // this disk, the directory's disk
  put_little_endian(out, entries, 2);
  put_little_endian(out, entries, 2);
  put_little_endian(out, zip64 ? 0xffffffff : length, 4);
  put_little_endian(out, zip64 ? 0xffffffff : offset, 4);
  put_little_endian(out, 0, 2);  // no comment
  return out;
}

zip_int64_t file_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* bytes = static_cast<std::uint8_t*>(data);
      zip_uint64_t done = 0;
      while (done < length) {
        auto got = source->read_at(source->offset, {bytes + done, length - done});
        if (!got) {
          zip_error_set(&source->error, ZIP_ER_READ, got.error());
          return -1;
        }
        if (*got == 0) break;
        done += *got;
        source->offset += *got;
      }
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->size;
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
      if (args->whence == SEEK_END) base = static_cast<zip_int64_t>(source->size);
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

// Has libzip open what `source` shows, taking the source over (it is freed with the archive, or
// here when opening fails). Err: libzip's description.
Result<zip_t*> open_with_libzip(std::unique_ptr<FileSource> source) {
  zip_error_init(&source->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* libzip_source = zip_source_function_create(file_source, source.get(), &error);
  if (libzip_source == nullptr) {
    zip_error_fini(&source->error);
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  source.release();  // the libzip source's now
  zip_t* archive = zip_open_from_source(libzip_source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(libzip_source);
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  return archive;
}

struct LibzipArchive {
  zip_t* archive = nullptr;
  ~LibzipArchive() { reset(); }
  void reset(zip_t* other = nullptr) {
    if (archive != nullptr) zip_discard(archive);
    archive = other;
  }
};

}  // namespace

struct ZipArchive::State {
  ScopedFile file;
  Bytes bytes;
  ZipLayout layout;
  ReadAhead ahead;
  // The window of records held, by its number.
  std::size_t window = SIZE_MAX;
  std::optional<CentralRecords> records;
  // libzip's view of a window of records, for names in code page 437, and its window.
  std::size_t libzip_window = SIZE_MAX;
  LibzipArchive libzip;
  std::unique_ptr<ContentDecoders> decoders = std::make_unique<ContentDecoders>();

  std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    return ahead.read_at(bytes, offset, out);
  }
  ExactReader exact_reader() {
    return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
      return read_exactly(*this, offset, out);
    };
  }

  // libzip's reading of window `window` of the directory. Err: its description.
  Result<zip_t*> open_window(std::size_t window) const {
    const Directory& directory = layout.directory;
    auto source = std::make_unique<FileSource>();
    source->bytes = &bytes;
    source->padding = &layout.padding;
    source->comment_offset = layout.comment_offset;
    source->view = true;
    source->records_at = directory.offset;
    source->records_from = directory.offset + directory.window_starts[window];
    source->records_length = directory.window_end(window) - directory.window_starts[window];
    source->end_records =
        end_records(source->records_at, source->records_length, directory.window_size(window));
    source->size = source->records_at + source->records_length + source->end_records.size();
    auto archive = open_with_libzip(std::move(source));
    if (!archive) return archive;
    if (static_cast<std::uint64_t>(zip_get_num_entries(*archive, 0)) !=
        directory.window_size(window)) {
      zip_discard(*archive);
      return fail(invalid_archive_text("Zip archive inconsistent"));
    }
    return archive;
  }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}

ZipArchive::~ZipArchive() = default;

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(ScopedFile file) {
  return open_source(std::move(file), {});
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  return open_source(ScopedFile(), bytes);
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_source(ScopedFile file,
                                                            std::span<const std::uint8_t> memory) {
  auto state = std::make_unique<State>();
  state->bytes = Bytes{file.get(), memory, memory.size()};
  if (file.valid()) {
    auto size = file_size(file.get());
    if (!size) return fail(io_error_text(describe_os_error(size.error())));
    state->bytes.size = *size;
  }
  state->file = std::move(file);
  auto layout = read_layout(state->exact_reader(), state->bytes.size);
  if (!layout) return fail(layout.error());
  if (!*layout) {
    // No directory that the layout reading accepts: libzip's verdict on the whole archive stands,
    // and an archive that it reads all the same is one the readers disagree on.
    Padding none;
    auto source = std::make_unique<FileSource>();
    source->bytes = &state->bytes;
    source->padding = &none;
    source->comment_offset = state->bytes.size;
    source->size = state->bytes.size;
    auto archive = open_with_libzip(std::move(source));
    if (!archive) return fail(archive.error());
    zip_discard(*archive);
    return fail(invalid_archive_text("Zip archive inconsistent"));
  }
  state->layout = std::move(**layout);
  state->bytes.base = state->layout.prefix;
  state->bytes.size -= state->layout.prefix;
  state->ahead = {};
  const Directory& directory = state->layout.directory;
  if (directory.entries <= kWindowRecords) {
    // A directory of one window: libzip reads the archive as it is, and its reading serves the
    // names it decodes.
    auto source = std::make_unique<FileSource>();
    source->bytes = &state->bytes;
    source->padding = &state->layout.padding;
    source->comment_offset = state->layout.comment_offset;
    source->size = state->bytes.size;
    auto archive = open_with_libzip(std::move(source));
    if (!archive) return fail(archive.error());
    state->libzip.reset(*archive);
    if (static_cast<std::uint64_t>(zip_get_num_entries(*archive, 0)) != directory.entries) {
      return fail(invalid_archive_text("Zip archive inconsistent"));
    }
    state->libzip_window = 0;
  } else {
    // libzip judges every record now, one window after another, so that a damaged record fails
    // the opening whichever entry it belongs to; what the end record says of disks is judged as
    // libzip judges it.
    if (state->layout.end_verdict == EndVerdict::kMultiDisk) {
      return fail(unsupported_archive_text("Support for multi-disk files is not implemented"));
    }
    if (state->layout.end_verdict == EndVerdict::kNoArchive) {
      return fail(invalid_archive_text("Not a zip archive"));
    }
    for (std::size_t window = 0; window < directory.window_count(); ++window) {
      auto archive = state->open_window(window);
      if (!archive) return fail(archive.error());
      zip_discard(*archive);
    }
  }
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(state)));
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_companion() const {
  auto state = std::make_unique<State>();
  state->bytes = state_->bytes;
  state->layout = state_->layout;
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(state)));
}

std::optional<CentralRecord> ZipArchive::record(std::uint64_t index) const {
  State& state = *state_;
  if (index >= state.layout.directory.entries) return std::nullopt;
  std::size_t window = static_cast<std::size_t>(index / kWindowRecords);
  if (window != state.window) {
    state.records.reset();
    state.records = read_window(state.exact_reader(), state.layout.directory, window);
    state.window = window;
  }
  if (!state.records) return std::nullopt;
  return (*state.records)[static_cast<std::size_t>(index % kWindowRecords)];
}

std::size_t ZipArchive::records_held() const {
  return state_->records ? state_->records->size() : 0;
}

std::uint64_t ZipArchive::entry_count() const {
  return state_->layout.directory.entries;
}

std::uint64_t ZipArchive::entry_size(std::uint64_t index) const {
  auto found = record(index);
  return found ? found->size : 0;
}

std::string ZipArchive::entry_name(std::uint64_t index) const {
  auto found = record(index);
  if (!found) return "";
  // Names holding NUL (which libzip would show as spaces), and those flagged as UTF-8 or of
  // printable ASCII without a Unicode Path record, are read as they stand; libzip decodes the
  // others (code page 437 has symbols for the control characters).
  constexpr std::uint16_t kUtf8Name = 1u << 11;
  std::string_view stored = found->stored_name;
  if (stored.find('\0') != std::string_view::npos) return std::string(stored);
  if (!found->path_record &&
      ((found->flags & kUtf8Name) != 0 ||
       std::ranges::all_of(stored, [](char c) { return c >= 0x20 && c < 0x7f; }))) {
    return std::string(stored);
  }
  State& state = *state_;
  std::size_t window = static_cast<std::size_t>(index / kWindowRecords);
  if (window != state.libzip_window) {
    // Only a directory of several windows gets here: libzip's reading of a one-window archive,
    // made when it was opened, is window 0.
    state.libzip.reset();
    state.libzip_window = SIZE_MAX;
    auto archive = state.open_window(window);
    if (!archive) return std::string(stored);
    state.libzip.reset(*archive);
    state.libzip_window = window;
  }
  const char* name = zip_get_name(state.libzip.archive, index % kWindowRecords, ZIP_FL_ENC_STRICT);
  return name != nullptr ? name : std::string(stored);
}

std::optional<ZipArchive::EntryRecord> ZipArchive::entry_record(std::uint64_t index) const {
  auto found = record(index);
  if (!found) return std::nullopt;
  return EntryRecord{.stored_name = std::string(found->stored_name),
                     .local_offset = state_->bytes.base + found->local_offset,
                     .content = {.method = found->method, .size = found->size, .crc = found->crc},
                     .compressed_size = found->compressed_size,
                     .encrypted = found->encrypted()};
}

Result<ZipEntry> ZipArchive::open_entry(std::uint64_t index) {
  auto found = record(index);
  if (!found) {
    return fail(invalid_archive_text(index < entry_count() ? "Zip archive inconsistent"
                                                           : "Invalid argument"));
  }
  if (found->encrypted()) {
    return fail(unsupported_archive_text("Password required to decrypt file"));
  }
  if (!ContentDecoders::decodes(found->method)) {
    return fail(unsupported_archive_text("Compression method not supported"));
  }
  State& state = *state_;
  auto data = check_local_header(state.exact_reader(), *found);
  if (!data) return fail(data.error());
  // The stored data runs from the end of the local header for the size the directory records; a
  // file that ends inside the header fails the first read.
  auto raw =
      [&state, cut_short = !*data, offset = data->value_or(0),
       left = found->compressed_size](std::span<std::uint8_t> out) mutable -> Result<std::size_t> {
    if (cut_short) return fail(invalid_archive_text("Premature end of file"));
    if (out.size() > left) out = out.first(static_cast<std::size_t>(left));
    if (out.empty()) return 0;
    auto got = state.read_at(offset, out);
    if (!got) return fail(io_error_text(describe_os_error(got.error())));
    if (*got == 0) return fail(invalid_archive_text("Premature end of file"));
    offset += *got;
    left -= *got;
    return *got;
  };
  return ZipEntry(entry_name(index),
                  {.method = found->method, .size = found->size, .crc = found->crc}, raw,
                  *state.decoders);
}

ZipEntry::ZipEntry(std::string name, const ContentRecord& record, RawInput::Reader raw,
                   ContentDecoders& decoders)
    : raw_(std::move(raw)),
      name_(std::move(name)),
      method_(record.method),
      expected_size_(record.size),
      expected_crc_(record.crc),
      decoders_(&decoders) {}

ZipEntry ZipEntry::from_stored_data(std::string name, const ContentRecord& record,
                                    RawInput::Reader raw, ContentDecoders& decoders) {
  return ZipEntry(std::move(name), record, std::move(raw), decoders);
}

ZipEntry::ZipEntry(ZipEntry&& other) noexcept
    : raw_(std::move(other.raw_)),
      name_(std::move(other.name_)),
      method_(other.method_),
      expected_size_(other.expected_size_),
      expected_crc_(other.expected_crc_),
      decoders_(other.decoders_),
      started_(other.started_),
      finished_(other.finished_),
      produced_(other.produced_),
      crc_(other.crc_) {}

Result<std::size_t> ZipEntry::read(std::span<std::uint8_t> out) {
  if (finished_ || out.empty()) return 0;
  if (!started_) {
    if (auto ok = decoders_->start(method_, expected_size_, std::move(raw_)); !ok) {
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
