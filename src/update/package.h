#pragma once
// Update packages: what kind a package is, recognised by its first bytes, and the file an
// archive package carries.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "zip/zip_reader.h"

namespace kavelo::update {

enum class PackageKind {
  kElfExecutable,      // 0x7F "ELF"
  kWindowsExecutable,  // "MZ"
  kInstallerDatabase,  // a compound document (D0 CF 11 E0 A1 B1 1A E1)
  kZipArchive,         // "PK" 03 04
  kUnrecognised,
};

PackageKind package_kind(std::string_view bytes);

using PieceSink = std::function<Status(std::string_view piece)>;

// The index of the first entry of an open ZIP archive whose name `wanted` accepts; none when no
// entry is accepted. Reads only the central directory.
std::optional<std::uint64_t> find_archive_entry(
    const zip::ZipArchive& archive, const std::function<bool(std::string_view name)>& wanted);

// Hands the content of the entry at `index` to `sink` piece by piece, never holding it whole.
// Err: "archive: " and the reader's description, or the sink's failure as it is.
Status stream_archive_entry(zip::ZipArchive& archive, std::uint64_t index, const PieceSink& sink);

// Both of the above in one: answers the streamed entry's name, none when no entry is accepted.
Result<std::optional<std::string>> stream_archive_file(
    zip::ZipArchive& archive, const std::function<bool(std::string_view name)>& wanted,
    const PieceSink& sink);

}  // namespace kavelo::update
