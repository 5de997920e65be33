#include "zip/zip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

namespace kavelo::zip {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ZipFixtureEntry;

Result<std::unique_ptr<ZipArchive>> open_archive(const fs::path& path) {
  // Close-on-exec keeps the descriptor from leaking into the tools that the tests start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + path.string());
  return ZipArchive::open(ScopedFile(fd));
}

// The method is kept beside the content so that a test can tell whether the archiver really used
// the method it was asked for.
struct ReadEntry {
  std::uint16_t method;
  std::string content;
};

// Every entry of the archive, read in pieces of `piece` bytes; the first failure as
// "index: description".
Result<std::map<std::string, ReadEntry>> read_all(const fs::path& path, std::size_t piece) {
  auto archive = open_archive(path);
  // Passed on without an index, as no entry has been reached yet.
  if (!archive) return fail(archive.error());
  std::map<std::string, ReadEntry> entries;
  std::vector<std::uint8_t> buffer(piece);
  for (std::uint64_t i = 0; i < (*archive)->entry_count(); ++i) {
    auto entry = (*archive)->open_entry(i);
    if (!entry) return fail(std::to_string(i) + ": " + entry.error());
    ReadEntry read{entry->method(), ""};
    for (;;) {
      // Reading goes on until a count of zero, not until the expected size, so an error that shows
      // only at the end of the content, such as a wrong checksum, is still met.
      auto count = entry->read(buffer);
      if (!count) return fail(std::to_string(i) + ": " + count.error());
      if (*count == 0) break;
      read.content.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    // A later entry of the same name replaces the earlier one, so the size of the map counts
    // distinct names.
    entries[entry->name()] = std::move(read);
  }
  return entries;
}

// The map owns copies of all content, so the temporary folder may go when this returns.
Result<std::map<std::string, ReadEntry>> read_all(const std::string& archive_bytes) {
  TempDir dir;
  test::write_file(dir / "a.zip", archive_bytes);
  return read_all(dir / "a.zip", 1 << 20);
}

// Source files that exercise the decoders: small and large text, content that does not compress,
// repeats 40 and 60 KiB apart (beyond Deflate's 32 KiB window), a long run, and an empty file.
class ZipReading : public ::testing::Test {
 protected:
  // In repeats.bin the copies start 40000 and 60000 bytes after the originals. Both distances lie
  // beyond Deflate's 32768 and within the 65536 of Deflate64, so that format's far distance codes
  // have something to refer to. The file comes to 340000 bytes, the largest of the set.
  void SetUp() override {
    std::string far = test::random_content(40000, 5);
    std::string farther = test::random_content(60000, 6);
    files_ = {
        {"small.txt", test::text_content(1000, 1)},
        {"big.txt", test::text_content(300000, 2)},
        {"random.bin", test::random_content(100000, 3)},
        {"repeats.bin", far + far + far + farther + farther + std::string(100000, 'z')},
        {"empty.txt", ""},
    };
    // The files go into a folder of their own, so that the archives written beside it are not
    // packed too.
    for (const auto& [name, content] : files_) test::write_file(dir_ / ("src/" + name), content);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& [name, unused] : files_) list.push_back(name);
    return list;
  }

  void expect_archive_holds_files(const fs::path& archive, std::uint16_t method) {
    // One mebibyte exceeds every file here, so a read has room for all the rest of an entry. The
    // 997-byte piece forces many reads whose ends fall at odd places in the decoders' output.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{997}}) {
      auto entries = read_all(archive, piece);
      ASSERT_TRUE(entries) << archive.filename() << ": " << entries.error();
      // Checked besides the lookups below, which alone would not notice an extra entry.
      ASSERT_EQ(entries->size(), files_.size()) << archive.filename();
      for (const auto& [name, content] : files_) {
        ASSERT_TRUE(entries->contains(name)) << archive.filename() << " " << name;
        EXPECT_TRUE(entries->at(name).content == content) << archive.filename() << " " << name;
      }
      // Only big.txt is asked for its method, because archivers may simply store files that are
      // empty or do not compress.
      EXPECT_EQ(entries->at("big.txt").method, method) << archive.filename();
    }
  }

  TempDir dir_;
  std::map<std::string, std::string> files_;
};

TEST_F(ZipReading, ReadsWhatArchiversWriteWithEveryAcceptedMethod) {
  auto src = dir_ / "src";
  // Takes the arguments by value and adds the file names, then runs in the source folder: names
  // are stored without a path, and "../" puts the archive one level up.
  auto with = [&](std::vector<std::string> argv) {
    for (const auto& name : names()) argv.push_back(name);
    test::run_tool(argv, src);
  };
  with({"zip", "-q", "-0", "../stored.zip"});
  with({"zip", "-q", "-9", "../deflate.zip"});
  with({"7zz", "a", "-bd", "-tzip", "-mm=Deflate64", "../deflate64.zip"});
  with({"7zz", "a", "-bd", "-tzip", "-mm=BZip2", "../bzip2-7z.zip"});
  with({"7zz", "a", "-bd", "-tzip", "-mm=LZMA", "../lzma-7z.zip"});
  test::run_python(
      "import zipfile, os\n"
      "for name, method in (('lzma-py.zip', zipfile.ZIP_LZMA), ('bzip2-py.zip', "
      "zipfile.ZIP_BZIP2)):\n"
      "  with zipfile.ZipFile('../' + name, 'w', method) as z:\n"
      "    for f in sorted(os.listdir('.')): z.write(f)\n"
      // ZIP64 throughout: extra fields with sizes and offsets, and the ZIP64 end records.
      "zipfile.ZIP64_LIMIT = 1\n"
      "zipfile.ZIP_FILECOUNT_LIMIT = 1\n"
      "with zipfile.ZipFile('../zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for f in sorted(os.listdir('.')):\n"
      "    with z.open(f, 'w', force_zip64=True) as out, open(f, 'rb') as src: "
      "out.write(src.read())\n",
      src);
  // These two archives come from the fixture builder, not from an outside tool, with the method
  // number set for each entry.
  std::vector<ZipFixtureEntry> zstd, xz;
  for (const auto& [name, content] : files_) {
    zstd.push_back({.name = name, .content = content, .method = 93});
    xz.push_back({.name = name, .content = content, .method = 95});
  }
  test::write_file(dir_ / "zstd.zip", test::zip_archive(zstd));
  test::write_file(dir_ / "xz.zip", test::zip_archive(xz));

  // Methods 12 and 14 each appear twice because 7-Zip and Python both write them, and the reader
  // must take either writer's stream. The ZIP64 archive holds ordinary Deflate entries, so its
  // method stays 8.
  const std::pair<const char*, std::uint16_t> archives[] = {
      {"stored.zip", 0},    {"deflate.zip", 8},  {"deflate64.zip", 9}, {"bzip2-7z.zip", 12},
      {"bzip2-py.zip", 12}, {"lzma-7z.zip", 14}, {"lzma-py.zip", 14},  {"zip64.zip", 8},
      {"zstd.zip", 93},     {"xz.zip", 95},
  };
  for (const auto& [name, method] : archives) expect_archive_holds_files(dir_ / name, method);
}

TEST(ZipReadingFrames, ZstandardEntriesMayHoldSeveralFrames) {
  // Two frames back to back, as parallel compressors write them.
  std::string first = test::text_content(5000, 8);
  std::string second = test::text_content(7000, 9);
  // The buffer starts at the worst-case size for the content and is cut to the length that
  // ZSTD_compress returns.
  auto frame = [](const std::string& content) {
    std::string out(ZSTD_compressBound(content.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 1));
    return out;
  };
  // The raw bytes stand in for what the builder would compress, while the content still describes
  // the whole. A decoder that stopped at the end of the first frame would miss all of the second
  // text.
  auto read = read_all(test::zip_archive({{.name = "x",
                                           .content = first + second,
                                           .method = 93,
                                           .raw = frame(first) + frame(second)}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->at("x").content == first + second);
}

TEST(ZipReadingErrors, RefusedEntriesAndDamagedContentAreDescribed) {
  TempDir dir;
  test::write_file(dir / "src/secret.txt", "top secret");
  test::write_file(dir / "src/ppmd.txt", test::text_content(5000));
  test::run_tool({"zip", "-q", "-P", "pw", "../encrypted.zip", "secret.txt"}, dir / "src");
  test::run_tool({"7zz", "a", "-bd", "-tzip", "-mm=PPMd", "../ppmd.zip", "ppmd.txt"}, dir / "src");
  // The archive opens normally although its entry cannot be read; the "0: " in the expected text
  // shows that the refusal belongs to the entry.
  auto encrypted = read_all(dir / "encrypted.zip", 4096);
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error(), "0: unsupported Zip archive: Password required to decrypt file");
  auto ppmd = read_all(dir / "ppmd.zip", 4096);
  ASSERT_FALSE(ppmd);
  EXPECT_EQ(ppmd.error(), "0: unsupported Zip archive: Compression method not supported");

  std::string text = test::text_content(20000);
  // Yields the first half of a valid compressed stream, so the decoder starts well and then runs
  // out of input.
  auto half = [&](std::uint16_t method) {
    std::string whole = test::zip_archive({{.name = "x", .content = text, .method = method}});
    // Stored data of the only entry: after the local header (30 bytes) and the name (1 byte),
    // up to the central directory (46 + 1 bytes) and the end record (22 bytes).
    std::string data = whole.substr(31, whole.size() - 31 - 47 - 22);
    return data.substr(0, data.size() / 2);
  };
  // Raw data takes the place of the compressed content while the recorded size still follows the
  // content: "abcdef" supplies six bytes where three are recorded. The run of FF bytes sets all
  // three header bits, which selects the reserved block type. With flag 1 the entry is only marked
  // as encrypted, and the mark is enough for the refusal.
  const std::pair<ZipFixtureEntry, std::string> cases[] = {
      {{.name = "x", .content = text, .method = 8, .crc = 1234}, "Invalid checksum"},
      {{.name = "x", .content = "abc", .method = 0, .raw = "abcdef"},
       "invalid Zip archive: content size differs from the recorded size"},
      {{.name = "x", .content = text, .method = 8, .raw = half(8)},
       "invalid Zip archive: corrupt Deflate data: unexpected end of data"},
      {{.name = "x", .content = text, .method = 93, .raw = half(93)},
       "invalid Zip archive: corrupt Zstandard data: unexpected end of data"},
      {{.name = "x", .content = text, .method = 95, .raw = half(95)},
       "invalid Zip archive: corrupt XZ data: unexpected end of data"},
      {{.name = "x", .content = text, .method = 8, .raw = std::string(100, '\xff')},
       "invalid Zip archive: corrupt Deflate data: invalid block header"},
      // One fixed-code block whose first symbol copies from before the start.
      {{.name = "x", .content = text, .method = 8, .raw = std::string("\x03\x02\x00\x00", 4)},
       "invalid Zip archive: corrupt Deflate data: invalid distance too far back"},
      {{.name = "x", .content = text, .method = 12, .raw = "BZh9garbage"},
       "invalid Zip archive: corrupt bzip2 data: data integrity error"},
      {{.name = "x",
        .content = text,
        .method = 14,
        .raw = std::string("\x10\x02\x07\x00\x5d\x00\x00\x10\x00", 9)},
       "invalid Zip archive: corrupt LZMA data: unexpected properties size"},
      {{.name = "x", .content = text, .method = 1, .raw = "?"},
       "unsupported Zip archive: Compression method not supported"},
      {{.name = "x", .content = text, .method = 0, .flags = 1},
       "unsupported Zip archive: Password required to decrypt file"},
  };
  for (const auto& [entry, description] : cases) {
    auto read = read_all(test::zip_archive({entry}));
    ASSERT_FALSE(read) << description;
    // Each archive has a single entry, so the index is 0 throughout.
    EXPECT_EQ(read.error(), "0: " + description);
  }
}

// An XZ stream of `content` whose block header asks for a dictionary of `dictionary` bytes.
std::string xz_asking_for(const std::string& content, std::uint32_t dictionary) {
  std::string stream(lzma_stream_buffer_bound(content.size()), '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(stream.data());
  std::size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(content.data()),
                                    content.size(), bytes, &size, stream.size()),
            LZMA_OK);
  stream.resize(size);
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.check = LZMA_CHECK_CRC64;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(bytes[LZMA_STREAM_HEADER_SIZE]);
  EXPECT_EQ(lzma_block_header_decode(&block, nullptr, bytes + LZMA_STREAM_HEADER_SIZE), LZMA_OK);
  static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dictionary;
  EXPECT_EQ(lzma_block_header_encode(&block, bytes + LZMA_STREAM_HEADER_SIZE), LZMA_OK);
  lzma_filters_free(filters, nullptr);
  return stream;
}

// A Zstandard frame of `content` whose header asks for a window of 2^`window_log` bytes.
std::string zstd_asking_for(const std::string& content, int window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);  // a window descriptor, then
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size()));
  ZSTD_freeCCtx(context);
  EXPECT_EQ(frame[4] & 0x20, 0);  // not a single segment: byte 5 describes the window
  frame[5] = static_cast<char>((window_log - 10) << 3);
  return frame;
}

// The header of a stream says how much memory its decoder needs; an entry that asks for more than
// the largest dictionary or window the common archivers use is refused before it is allocated.
TEST(ZipReadingErrors, StreamsAskingForMoreThan64MiBAreRefusedBeforeAllocating) {
  const std::string text = test::text_content(20000);
  // LZMA: its 2 version bytes, the properties' size, then lc/lp/pb and the dictionary size.
  auto lzma_header = [](std::uint32_t dictionary) {
    std::string header("\x10\x02\x05\x00\x5d", 5);
    for (int i = 0; i < 4; ++i) header += static_cast<char>((dictionary >> (8 * i)) & 0xff);
    return header;
  };
  struct Case {
    ZipFixtureEntry entry;
    std::string error;  // empty: read as it is
  };
  const Case cases[] = {
      {{.name = "x", .content = text, .method = 95, .raw = xz_asking_for(text, 64u << 20)}, ""},
      {{.name = "x", .content = text, .method = 95, .raw = xz_asking_for(text, 256u << 20)},
       "invalid Zip archive: XZ data asks for a dictionary larger than 64 MiB"},
      {{.name = "x", .content = text, .method = 93, .raw = zstd_asking_for(text, 26)}, ""},
      {{.name = "x", .content = text, .method = 93, .raw = zstd_asking_for(text, 27)},
       "invalid Zip archive: Zstandard data asks for a window larger than 64 MiB"},
      // The dictionary counts only as far as the content reaches.
      {{.name = "x", .method = 14, .raw = lzma_header(256u << 20), .size = 1u << 30},
       "invalid Zip archive: LZMA data asks for a dictionary larger than 64 MiB"},
  };
  for (const auto& [entry, error] : cases) {
    auto read = read_all(test::zip_archive({entry}));
    std::string outcome = !read                           ? read.error()
                          : read->at("x").content == text ? ""
                                                          : "other content";
    EXPECT_EQ(outcome, error.empty() ? "" : "0: " + error) << "method " << entry.method;
  }
}

TEST(ZipReadingErrors, BodiesThatAreNoSingleDiskArchiveAreRefused) {
  TempDir dir;
  test::write_file(dir / "empty.zip", "");
  test::write_file(dir / "text.zip", "<html>not found</html>");
  test::write_file(dir / "src/data.bin", test::random_content(200000));
  // Random bytes do not compress, so 200000 of them overflow three parts of 65536 bytes (196608 in
  // all). The file named split.zip is the last part, the one with the end record.
  test::run_tool({"zip", "-q", "-s", "64k", "../split.zip", "data.bin"}, dir / "src");
  for (const char* name : {"empty.zip", "text.zip"}) {
    auto archive = open_archive(dir / name);
    ASSERT_FALSE(archive) << name;
    // No index here: the refusal comes from opening, before any entry is asked for.
    EXPECT_EQ(archive.error(), "invalid Zip archive: Not a zip archive") << name;
  }
  auto split = open_archive(dir / "split.zip");
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error(),
            "unsupported Zip archive: Support for multi-disk files is not implemented");
}

TEST(ZipReadingNames, NamesAreUtf8WithTheFlagAndCodePage437Without) {
  // Flag 0x800 marks a name as UTF-8. The bytes C3 A9 are thus one letter with the flag, and two
  // code page 437 characters without it.
  const std::pair<ZipFixtureEntry, std::string> cases[] = {
      {{.name = "\x80\x81\xe1.txt"}, "\xc3\x87\xc3\xbc\xc3\x9f.txt"},  // Çüß
      {{.name = "\xc3\xa9.txt", .flags = 0x800}, "\xc3\xa9.txt"},      // é, flagged
      {{.name = "\xc3\xa9.txt"}, "\xe2\x94\x9c\xe2\x8c\x90.txt"},      // the same bytes, unflagged
      {{.name = "plain/a.txt"}, "plain/a.txt"},
  };
  for (const auto& [entry, expected] : cases) {
    auto read = read_all(test::zip_archive({entry}));
    ASSERT_TRUE(read) << read.error();
    // On a mismatch the name that was read is printed, as the map holds just that one entry.
    EXPECT_TRUE(read->contains(expected)) << read->begin()->first;
  }
}

// An entry may have an empty name (the unpacking refuses it); reading the directory, where names
// are packed in blocks, starts its first block for it all the same.
TEST(ZipReadingNames, AnEmptyNameIsReadAsEmpty) {
  auto read = read_all(test::zip_archive({{.name = "", .content = "x"}, {.name = "a.txt"}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->contains(""));
  EXPECT_TRUE(read->contains("a.txt"));
}

// The name a Unicode Path record gives is the entry's name, whichever header carries the record, so
// a local header may store the name otherwise than the central record when the two agree once the
// record is applied. A record whose checksum is not that of the stored name is stale and ignored.
TEST(ZipReadingNames, LocalAndCentralNamesAreComparedOnceUnicodePathRecordsAreApplied) {
  const std::string utf8 = "caf\xc3\xa9.txt";  // café.txt
  const std::string cp437 = "caf\x82.txt";     // the same in code page 437
  const std::string differs =
      "0: invalid Zip archive: Local file name differs from the central directory";
  struct Case {
    const char* label;
    ZipFixtureEntry entry;
    std::string outcome;  // the name read, or the failure
  };
  const Case cases[] = {
      {"record in the central directory, the same stored names",
       {.name = cp437, .central_extra = test::unicode_path_extra(cp437, utf8)},
       utf8},
      {"record in the central directory, UTF-8 in the local header",
       {.name = cp437, .local_name = utf8, .central_extra = test::unicode_path_extra(cp437, utf8)},
       utf8},
      {"record in the local header, UTF-8 in the central directory",
       {.name = utf8,
        .flags = 0x800,
        .local_name = cp437,
        .local_extra = test::unicode_path_extra(cp437, utf8)},
       utf8},
      {"stale record",
       {.name = cp437, .local_name = utf8, .central_extra = test::unicode_path_extra("x", utf8)},
       differs},
      {"record naming another file",
       {.name = cp437,
        .local_name = utf8,
        .central_extra = test::unicode_path_extra(cp437, "other.txt")},
       differs},
  };
  for (const auto& c : cases) {
    ZipFixtureEntry entry = c.entry;
    entry.content = "text";
    auto read = read_all(test::zip_archive({entry}));
    if (c.outcome == differs) {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error(), differs) << c.label;
      continue;
    }
    ASSERT_TRUE(read) << c.label << ": " << read.error();
    ASSERT_EQ(read->size(), 1u) << c.label;
    EXPECT_EQ(read->begin()->first, c.outcome) << c.label;
    EXPECT_EQ(read->begin()->second.content, "text") << c.label;
  }
}

// An archive may hold another in its comment, which then ends at the end of the file as well: the
// archive read is the one that does not begin in another end record's comment, wherever the inner
// archive's offsets count from, with or without a prefix or bytes after the archive.
TEST(ZipReadingLayout, AnArchiveInTheCommentIsNotTheOneRead) {
  std::string inner = test::zip_archive({{.name = "inner.txt", .content = "from the comment"}});
  std::string outer = test::zip_archive({{.name = "outer.txt", .content = "its own"}}, inner);
  TempDir dir;
  test::run_python(
      "import zipfile, io\n"
      "zipfile.ZIP64_LIMIT = 1\n"
      "zipfile.ZIP_FILECOUNT_LIMIT = 1\n"
      "def archive(name, content, comment=b''):\n"
      "  out = io.BytesIO()\n"
      "  with zipfile.ZipFile(out, 'w') as z:\n"
      "    z.writestr(name, content)\n"
      "    z.comment = comment\n"
      "  return out.getvalue()\n"
      "open('zip64.zip', 'wb').write(archive('outer.txt', 'its own', "
      "archive('inner.txt', 'from the comment')))\n",
      dir.path());
  // The inner archive with its offsets counted from the start of the file, as a writer appending
  // to a file leaves them.
  std::string shifted = inner;
  auto add_to_offset = [&](std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, &shifted[at], 4);
    value += static_cast<std::uint32_t>(outer.size() - inner.size());
    std::memcpy(&shifted[at], &value, 4);
  };
  std::uint32_t directory = 0;
  std::memcpy(&directory, &shifted[shifted.size() - 6], 4);
  add_to_offset(directory + 42);  // the only entry's local header
  add_to_offset(shifted.size() - 6);
  std::string outer_with_shifted =
      test::zip_archive({{.name = "outer.txt", .content = "its own"}}, shifted);
  const std::pair<const char*, std::string> cases[] = {
      {"archive in the comment", outer},
      {"archive in the comment, its offsets from the start of the file", outer_with_shifted},
      {"with a prefix", "#!/bin/sh\nexit 0\n" + outer},
      {"with bytes after it", outer + "trailing bytes"},
      {"ZIP64 archive in the comment of a ZIP64 archive", test::read_file(dir / "zip64.zip")},
  };
  for (const auto& [label, bytes] : cases) {
    auto read = read_all(bytes);
    ASSERT_TRUE(read) << label << ": " << read.error();
    ASSERT_EQ(read->size(), 1u) << label;
    EXPECT_EQ(read->begin()->first, "outer.txt") << label;
    EXPECT_EQ(read->begin()->second.content, "its own") << label;
  }
}

// Archives as other tools leave them: a prefix (as in self-extracting archives) and extra-field
// areas ending in padding too short for a record are read as the common readers read them.
TEST(ZipReadingLayout, PrefixesAndExtraFieldPaddingAreAccepted) {
  std::string archive = test::zip_archive(
      {{.name = "a.txt", .content = "alpha", .method = 8}, {.name = "b.txt", .content = "beta"}});
  TempDir dir;
  // An extra-field record needs four bytes for its id and size. The first area is a single byte;
  // the second holds one complete record of nine bytes and then two left over, so neither tail can
  // be a record.
  test::run_python(
      "import zipfile\n"
      "with zipfile.ZipFile('padded.zip', 'w') as z:\n"
      "  for name, extra in (('a.txt', b'\\xff'), ('b.txt', "
      "b'UT\\x05\\x00\\x01\\x00\\x00\\x00\\x00\\xfe\\xfd')):\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.extra = extra\n"
      "    z.writestr(info, name * 3)\n",
      dir.path());
  std::string padded = test::read_file(dir / "padded.zip");
  // Offsets inside an archive count from its own start, so a prefix makes them too small: behind
  // the 17-byte shell stub each one is 17 short, and the reader has to work out that shift.
  const std::pair<std::string, std::string> cases[] = {
      {"prefix", std::string("MZ\x90\x00 a stub program") + std::string(5000, '\x7f') + archive},
      {"padding", padded},
      {"prefix and padding", "#!/bin/sh\nexit 0\n" + padded},
  };
  for (const auto& [label, bytes] : cases) {
    auto read = read_all(bytes);
    ASSERT_TRUE(read) << label << ": " << read.error();
    ASSERT_EQ(read->size(), 2u) << label;
    // The fixture archive and the Python one hold different contents: the latter has each name
    // written three times.
    if (label == "prefix") {
      EXPECT_EQ(read->at("a.txt").content, "alpha");
      EXPECT_EQ(read->at("b.txt").content, "beta");
    } else {
      EXPECT_EQ(read->at("a.txt").content, "a.txta.txta.txt") << label;
      EXPECT_EQ(read->at("b.txt").content, "b.txtb.txtb.txt") << label;
    }
  }
}

// What the common readers refuse is refused here too, so that no archive shows one set of files
// to them and another to the launcher.
TEST(ZipReadingLayout, AmbiguousLayoutsAreRefused) {
  std::string archive = test::zip_archive(
      {{.name = "a.txt", .content = "alpha"}, {.name = "b.txt", .content = "beta"}});
  std::size_t second_local = archive.find(std::string("PK\x03\x04", 4), 4);
  std::size_t end_record = archive.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(second_local, std::string::npos);

  std::string wrong_signature = archive;
  wrong_signature[second_local + 3] = '\x08';
  std::string data_before_end = archive;
  data_before_end.insert(end_record, "hidden data");
  std::string renamed = archive;
  renamed[second_local + 30] = 'c';  // the local header of "b.txt" names "c.txt"
  // The end record's comment length counts more bytes than follow it: the file was cut short.
  auto with_comment_length = [](std::string bytes, std::size_t length) {
    bytes[bytes.size() - 2] = static_cast<char>(length & 0xff);
    bytes[bytes.size() - 1] = static_cast<char>(length >> 8);
    return bytes;
  };
  std::string cut_comment = with_comment_length(archive, 10);
  std::string cut_inside_comment = with_comment_length(archive, 10) + "abcd";
  // Cut inside a comment that holds another archive, which still ends at the end of the file.
  std::string inner = test::zip_archive({{.name = "inner.txt", .content = "from the comment"}});
  std::string outer = test::zip_archive({{.name = "outer.txt"}}, inner);
  std::size_t inner_start = outer.size() - inner.size();
  std::string cut_around_archive =
      with_comment_length(outer.substr(0, inner_start), inner.size() + 1) + inner;

  struct Case {
    const char* label;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"wrong local signature", wrong_signature,
       "1: invalid Zip archive: Wrong local file header signature"},
      {"data between directory and end record", data_before_end,
       "invalid Zip archive: Data between the central directory and the end record"},
      {"local name differs", renamed,
       "1: invalid Zip archive: Local file name differs from the central directory"},
      {"comment runs past the end", cut_comment,
       "invalid Zip archive: Archive comment runs past the end of the file"},
      {"comment partly there", cut_inside_comment,
       "invalid Zip archive: Archive comment runs past the end of the file"},
      {"comment holding an archive runs past the end", cut_around_archive,
       "invalid Zip archive: Archive comment runs past the end of the file"},
  };
  for (const auto& c : cases) {
    auto read = read_all(c.bytes);
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error(), c.error) << c.label;
  }
}

// A directory of more records than a reader holds is read a window of records at a time: the
// entries of every window read as in a small archive, names libzip decodes included, and a
// damaged record or end record still fails the opening, wherever it stands.
TEST(ZipReadingLayout, LargeDirectoriesAreReadAWindowAtATime) {
  constexpr std::size_t kEntries = 2 * ZipArchive::kRecordsHeld + 5;
  constexpr std::size_t kCodePage437 = ZipArchive::kRecordsHeld + 7;
  constexpr std::size_t kRenamed = 2 * ZipArchive::kRecordsHeld + 1;
  std::vector<ZipFixtureEntry> entries;
  for (std::size_t i = 0; i < kEntries; ++i) {
    entries.push_back({.name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                       .content = "content " + std::to_string(i),
                       .method = static_cast<std::uint16_t>(i % 2 == 0 ? 8 : 0)});
  }
  entries[kCodePage437].name = "\x80\x81.txt";
  entries[kRenamed].central_extra = test::unicode_path_extra(entries[kRenamed].name, "é.txt");
  const std::string bytes = test::zip_archive(entries);

  TempDir dir;
  test::write_file(dir / "large.zip", bytes);
  auto archive = open_archive(dir / "large.zip");
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ((*archive)->entry_count(), kEntries);
  std::vector<std::uint8_t> buffer(4096);
  std::size_t most_held = 0;
  for (std::size_t i = 0; i < kEntries; ++i) {
    auto entry = (*archive)->open_entry(i);
    ASSERT_TRUE(entry) << i << ": " << entry.error();
    std::string content;
    for (;;) {
      auto count = entry->read(buffer);
      ASSERT_TRUE(count) << i << ": " << count.error();
      if (*count == 0) break;
      content.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    EXPECT_EQ(content, entries[i].content) << i;
    std::string name = i == kCodePage437 ? "\xc3\x87\xc3\xbc.txt"  // Çü
                       : i == kRenamed   ? "é.txt"
                                         : entries[i].name;
    EXPECT_EQ(entry->name(), name) << i;
    EXPECT_EQ((*archive)->entry_name(i), name) << i;
    most_held = std::max(most_held, (*archive)->records_held());
  }
  EXPECT_EQ(most_held, ZipArchive::kRecordsHeld);

  // The end record, and the record of the entry after the code page 437 one, its compressed size
  // marked as held in a ZIP64 record it does not have.
  const std::size_t end = bytes.size() - 22;
  std::uint32_t directory = 0;
  std::memcpy(&directory, &bytes[end + 16], 4);
  std::size_t record = directory;
  for (std::size_t i = 0; i <= kCodePage437; ++i) {
    std::uint16_t lengths[3];
    std::memcpy(lengths, &bytes[record + 28], sizeof lengths);
    record += 46 + lengths[0] + lengths[1] + lengths[2];
  }
  auto patched = [&](std::size_t at, std::string with) {
    std::string copy = bytes;
    copy.replace(at, with.size(), with);
    return copy;
  };
  const std::pair<std::string, std::string> damaged[] = {
      {patched(end + 4, std::string("\x01\x00", 2)),
       "unsupported Zip archive: Support for multi-disk files is not implemented"},
      {patched(end + 8, std::string("\x01\x00", 2)), "invalid Zip archive: Not a zip archive"},
      {patched(record + 20, "\xff\xff\xff\xff"), "invalid Zip archive: No such file"},
  };
  for (const auto& [archive_bytes, error] : damaged) {
    test::write_file(dir / "damaged.zip", archive_bytes);
    auto opened = open_archive(dir / "damaged.zip");
    ASSERT_FALSE(opened) << error;
    EXPECT_EQ(opened.error(), error);
  }
}

}  // namespace
}  // namespace kavelo::zip
