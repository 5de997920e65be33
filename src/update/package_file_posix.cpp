/*
 * Keeps the package in an unlinked temporary file, reachable only through descriptors. Appending
 * comes first, then reading through map() or a duplicated descriptor.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "core/os_error.h"
#include "core/system_paths.h"
#include "core/write_all.h"
#include "update/package_file.h"

namespace kavelo::update {

Result<PackageFile> PackageFile::create() {
  std::filesystem::path folder = temporary_folder();
  if (folder.empty()) folder = "/tmp";
  std::string name = (folder / "kavelo-package-XXXXXX").string();
  // mkstemp makes the file with mode 0600.
  ScopedFile file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file.valid()) return fail(describe_last_os_error());
  ::unlink(name.c_str());
  return PackageFile(std::move(file));
}

PackageFile::~PackageFile() {
  // `size_` is also the mapping's length, so the file must not grow once map() has been called.
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

Result<std::string_view> PackageFile::map() {
  // mmap refuses a length of zero, so an empty file gets an empty view and no mapping.
  if (size_ == 0) return std::string_view();
  if (mapping_ == nullptr) {
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file_.get(), 0);
    if (mapped == MAP_FAILED) return fail(describe_last_os_error());
    mapping_ = mapped;
  }
  return std::string_view(static_cast<const char*>(mapping_), size_);
}

Status PackageFile::append(std::string_view piece) {
  if (auto written = write_all(file_.get(), piece); !written) return written;
  // Counted only after the whole piece is written; a failed append leaves `size_` as it was.
  size_ += piece.size();
  return {};
}

Result<ScopedFile> PackageFile::reopen() const {
  // The file has no name left to open, so the descriptor is duplicated; both share one file
  // position.
  int copy = ::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(describe_last_os_error());
  return ScopedFile(copy);
}

}  // namespace kavelo::update
