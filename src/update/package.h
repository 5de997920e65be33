#pragma once
// Update packages: what kind a package is, recognised by its first bytes, and the file an
// archive package carries.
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

struct ArchiveFile {
  std::string name;  // the entry's name inside the archive
  std::string contents;
};

// The first entry of a ZIP archive held in memory whose name `wanted` accepts, read whole; none
// when no entry is accepted.
Result<std::optional<ArchiveFile>> find_archive_file(
    std::string_view archive, const std::function<bool(std::string_view name)>& wanted);

// The same for an archive already open, its content handed to `sink` piece by piece instead;
// answers the entry's name, none when no entry is accepted. Err: "archive: " and the reader's
// description, or the sink's failure.
Result<std::optional<std::string>> stream_archive_file(
    zip::ZipArchive& archive, const std::function<bool(std::string_view name)>& wanted,
    const std::function<Status(std::string_view piece)>& sink);

}  // namespace kavelo::update
