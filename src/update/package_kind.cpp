// What kind of package a release carries, told by its first bytes (portable: every build reads it).
#include "update/package.h"

namespace kavelo::update {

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

}  // namespace kavelo::update
