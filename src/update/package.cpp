#include "update/package.h"

#include <cstdint>
#include <span>

#include "zip/zip_reader.h"

namespace kavelo::update {

Result<std::optional<ArchiveFile>> find_archive_file(
    std::string_view archive, const std::function<bool(std::string_view name)>& wanted) {
  // The launcher's one ZIP reader, so a package accepts the methods a module archive does.
  auto opened = zip::ZipArchive::open(
      std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
  if (!opened) return fail("archive: " + opened.error());
  zip::ZipArchive& zip_archive = **opened;
  for (std::uint64_t index = 0; index < zip_archive.entry_count(); ++index) {
    std::string name = zip_archive.entry_name(index);
    if (!wanted(name)) continue;
    auto entry = zip_archive.open_entry(index);
    if (!entry) return fail("archive: " + entry.error());
    std::string contents;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      auto count = entry->read(buffer);
      if (!count) return fail("archive: " + count.error());
      if (*count == 0) break;
      contents.append(reinterpret_cast<const char*>(buffer), *count);
    }
    return std::optional<ArchiveFile>(ArchiveFile{std::move(name), std::move(contents)});
  }
  return std::optional<ArchiveFile>();
}

}  // namespace kavelo::update
