/*
 * Finds a file inside an open ZIP archive by a test on its name and passes its content on in
 * pieces of at most 64 KiB.
 */
#include "update/package.h"

#include <cstdint>

#include "zip/zip_reader.h"

namespace kavelo::update {

std::optional<std::uint64_t> find_archive_entry(
    const zip::ZipArchive& archive, const std::function<bool(std::string_view name)>& wanted) {
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    if (wanted(archive.entry_name(index))) return index;
  }
  return std::nullopt;
}

Status stream_archive_entry(zip::ZipArchive& archive, std::uint64_t index, const PieceSink& sink) {
  auto entry = archive.open_entry(index);
  if (!entry) return fail("archive: " + entry.error());
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    auto count = entry->read(buffer);
    if (!count) return fail("archive: " + count.error());
    // A count of zero is the end of the entry, so an empty entry succeeds without the sink ever
    // being called.
    if (*count == 0) return {};
    // The piece points into `buffer`, which the next read overwrites, so a sink must use or copy
    // it before returning.
    if (auto taken = sink({reinterpret_cast<const char*>(buffer), *count}); !taken) return taken;
  }
}

Result<std::optional<std::string>> stream_archive_file(
    zip::ZipArchive& archive, const std::function<bool(std::string_view name)>& wanted,
    const PieceSink& sink) {
  auto index = find_archive_entry(archive, wanted);
  // No match is a success holding no name, which lets callers tell it from a read or sink failure.
  if (!index) return std::optional<std::string>();
  if (auto streamed = stream_archive_entry(archive, *index, sink); !streamed) {
    return fail(streamed.error());
  }
  return std::optional<std::string>(archive.entry_name(*index));
}

}  // namespace kavelo::update
