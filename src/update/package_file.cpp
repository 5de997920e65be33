// The parts of the package file that read through the portable file calls.
#include <memory>
#include <utility>

#include "core/os_error.h"
#include "update/package_file.h"

namespace kavelo::update {

namespace {

constexpr std::size_t kReadPiece = 1024 * 1024;

}  // namespace

PackageFile::PackageFile(PackageFile&& other) noexcept
    : file_(std::move(other.file_)),
      size_(other.size_),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

Status PackageFile::read_all(const std::function<Status(std::string_view piece)>& sink) const {
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  for (std::uint64_t offset = 0; offset < size_;) {
    auto got = read_file_at(file_.get(), offset,
                            {reinterpret_cast<std::uint8_t*>(buffer.get()), kReadPiece});
    if (!got) return fail(describe_os_error(got.error()));
    // Only this launcher can open the file, so a short file means the disk lost what was written.
    if (*got == 0) return fail("the package file is shorter than what was written to it");
    if (auto taken = sink({buffer.get(), *got}); !taken) return taken;
    offset += *got;
  }
  return {};
}

Result<std::string_view> PackageFile::head(std::span<char> out) const {
  auto got =
      read_file_at(file_.get(), 0, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  if (!got) return fail(describe_os_error(got.error()));
  return std::string_view(out.data(), *got);
}

}  // namespace kavelo::update
