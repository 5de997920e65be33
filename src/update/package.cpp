#include "update/package.h"

#include <zip.h>

#include <memory>

namespace kavelo::update {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::unexpected<std::string> archive_error(zip_error_t* error) {
  return fail("archive: " + std::string(zip_error_strerror(error)));
}

// The same for an error of our own, which is released afterwards.
std::unexpected<std::string> local_archive_error(zip_error_t* error) {
  auto text = archive_error(error);
  zip_error_fini(error);
  return text;
}

Result<std::string> read_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return archive_error(zip_get_error(archive));
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return archive_error(zip_get_error(archive));
  std::string contents;
  if (stat.valid & ZIP_STAT_SIZE) contents.reserve(stat.size);
  char buffer[64 * 1024];
  for (;;) {
    zip_int64_t count = zip_fread(file.get(), buffer, sizeof buffer);
    if (count < 0) return archive_error(zip_file_get_error(file.get()));
    if (count == 0) break;
    contents.append(buffer, static_cast<std::size_t>(count));
  }
  return contents;
}

}  // namespace

PackageKind package_kind(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x7F"
                        "ELF"sv))
    return PackageKind::kElfExecutable;
  if (bytes.starts_with("PK\x03\x04"sv)) return PackageKind::kZipArchive;
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) {
    return PackageKind::kInstallerDatabase;
  }
  if (bytes.starts_with("MZ"sv)) return PackageKind::kWindowsExecutable;
  return PackageKind::kUnrecognised;
}

Result<std::optional<ArchiveFile>> find_archive_file(
    std::string_view archive, const std::function<bool(std::string_view name)>& wanted) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) return local_archive_error(&error);
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    zip_source_free(source);
    return local_archive_error(&error);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(index), 0);
    if (!name || !wanted(name)) continue;
    auto contents = read_entry(zip.get(), static_cast<zip_uint64_t>(index));
    if (!contents) return fail(contents.error());
    return std::optional<ArchiveFile>(ArchiveFile{name, std::move(*contents)});
  }
  return std::optional<ArchiveFile>();
}

}  // namespace kavelo::update
