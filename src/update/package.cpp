#include "update/package.h"

#include <cstdint>
#include <span>

#include "zip/zip_reader.h"

namespace kavelo::update {

Result<std::optional<std::string>> stream_archive_file(
    zip::ZipArchive& archive, const std::function<bool(std::string_view name)>& wanted,
    const std::function<Status(std::string_view piece)>& sink) {
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    std::string name = archive.entry_name(index);
    if (!wanted(name)) continue;
    auto entry = archive.open_entry(index);
    if (!entry) return fail("archive: " + entry.error());
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      auto count = entry->read(buffer);
      if (!count) return fail("archive: " + count.error());
      if (*count == 0) break;
      if (auto taken = sink({reinterpret_cast<const char*>(buffer), *count}); !taken) {
        return fail(taken.error());
      }
    }
    return std::optional<std::string>(std::move(name));
  }
  return std::optional<std::string>();
}

Result<std::optional<ArchiveFile>> find_archive_file(
    std::string_view archive, const std::function<bool(std::string_view name)>& wanted) {
  // The launcher's one ZIP reader, so a package accepts the methods a module archive does.
  auto opened = zip::ZipArchive::open(
      std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
  if (!opened) return fail("archive: " + opened.error());
  std::string contents;
  auto name = stream_archive_file(**opened, wanted, [&](std::string_view piece) -> Status {
    contents.append(piece);
    return {};
  });
  if (!name) return fail(name.error());
  if (!*name) return std::optional<ArchiveFile>();
  return std::optional<ArchiveFile>(ArchiveFile{std::move(**name), std::move(contents)});
}

}  // namespace kavelo::update
