#include "support/zip_fixtures.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <random>
#include <stdexcept>

#include "support/process.h"

namespace kavelo::test {

namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// Low half first, as ZIP numbers are little-endian: 0x04034b50 becomes the bytes 50 4b 03 04,
// which begin with "PK".
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// A raw Deflate stream ended by `flush`: Z_FINISH ends it with its final block.
std::string deflate_raw(const std::string& content, int flush = Z_FINISH) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string zstd_frame(const std::string& content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
  out.resize(size);
  return out;
}

std::string xz_stream(const std::string& content) {
  std::string out(lzma_stream_buffer_bound(content.size()), '\0');
  std::size_t position = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const std::uint8_t*>(content.data()), content.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()), &position,
                              out.size()) != LZMA_OK) {
    throw std::runtime_error("xz compression failed");
  }
  out.resize(position);
  return out;
}

std::string stored_data(const ZipFixtureEntry& entry) {
  // Looked at before the method, so raw data can go with a method that has no compressor here, or
  // contradict the one it names.
  if (entry.raw) return *entry.raw;
  switch (entry.method) {
    case 0:
      return entry.content;
    case 8:
      return deflate_raw(entry.content);
    case 93:
      return zstd_frame(entry.content);
    case 95:
      return xz_stream(entry.content);
    default:
      throw std::invalid_argument("no compressor here for method " + std::to_string(entry.method));
  }
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string zip_archive(const std::vector<ZipFixtureEntry>& entries, const std::string& comment) {
  std::string body;
  std::string directory;
  for (const auto& entry : entries) {
    std::string data = stored_data(entry);
    std::uint32_t crc = entry.crc.value_or(crc_of(entry.content));
    auto offset = static_cast<std::uint32_t>(body.size());
    const std::string& local_name = entry.local_name.value_or(entry.name);
    auto common = [&](std::string& out, const std::string& name, const std::string& extra) {
      put16(out, 63);  // version needed
      put16(out, entry.flags);
      put16(out, entry.method);
      put16(out, 0);     // time
      put16(out, 0x21);  // date: 1980-01-01
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(data.size()));
      put32(out, entry.size.value_or(static_cast<std::uint32_t>(entry.content.size())));
      put16(out, static_cast<std::uint32_t>(name.size()));
      put16(out, static_cast<std::uint32_t>(extra.size()));
    };
    put32(body, 0x04034b50);
    common(body, local_name, entry.local_extra);
    body += local_name;
    body += entry.local_extra;
    body += data;

    put32(directory, 0x02014b50);
    put16(directory, 0x031e);  // made by: Unix
    common(directory, entry.name, entry.central_extra);
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += entry.name;
    directory += entry.central_extra;
  }
  std::string archive = body + directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, static_cast<std::uint32_t>(body.size()));
  put16(archive, static_cast<std::uint32_t>(comment.size()));
  return archive + comment;
}

std::string unicode_path_extra(const std::string& stored_name, const std::string& name) {
  std::string record;
  put16(record, 0x7075);
  put16(record, static_cast<std::uint32_t>(5 + name.size()));
  record += '\x01';  // version
  put32(record, crc_of(stored_name));
  return record + name;
}

ZipFixtureEntry deflated_zeros(std::string name, std::uint32_t mebibytes) {
  const std::string mebibyte(1 << 20, '\0');
  // A full flush ends the piece on a byte and forgets what came before, so every further
  // mebibyte is the same bytes again; an empty final block ends the stream.
  const std::string piece = deflate_raw(mebibyte, Z_FULL_FLUSH);

  std::string raw;
  raw.reserve(piece.size() * mebibytes + 2);
  const auto piece_crc = crc32(0, reinterpret_cast<const Bytef*>(mebibyte.data()), 1 << 20);
  uLong crc = 0;
  for (std::uint32_t i = 0; i < mebibytes; ++i) {
    raw += piece;
    crc = crc32_combine(crc, piece_crc, 1 << 20);
  }
  raw += std::string("\x03\x00", 2);
  return {.name = std::move(name),
          .method = 8,
          .raw = std::move(raw),
          .crc = static_cast<std::uint32_t>(crc),
          .size = mebibytes << 20};
}

void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  RunOptions options;
  options.cwd = cwd;
  RunResult result = run_process(argv, options);
  // A fatal assertion leaves only this function: the caller runs on unless it checks for the
  // failure itself.
  ASSERT_EQ(result.exit_code, 0) << argv.front() << " failed:\n" << result.out << result.err;
}

std::string python_command() {
  // Debian's interpreter starts in a fraction of the time that version-manager shims take.
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

void run_python(const std::string& script, const std::filesystem::path& cwd) {
  run_tool({python_command(), "-c", script}, cwd);
}

std::string text_content(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"module ", "launcher ", "export ", "function ", "return ",
                                       "const ",  "value ",    "index ",  "\n",        "data "};
  // The standard fixes this generator's sequence, so a seed gives the same text on every platform.
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % 10];
  // The last word may overshoot; cutting it makes the length exact.
  text.resize(size);
  return text;
}

std::string random_content(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

}  // namespace kavelo::test
