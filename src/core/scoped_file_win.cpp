#include <windows.h>

#include <algorithm>

#include "core/scoped_file.h"

namespace kavelo {

// Ownership ends before CloseHandle runs, so a failed close is never tried again.
int ScopedFile::close() {
  if (!valid()) return 0;
  return CloseHandle(release()) ? 0 : static_cast<int>(GetLastError());
}

std::expected<std::size_t, int> read_file_at(NativeFile file, std::uint64_t offset,
                                             std::span<std::uint8_t> out) {
  OVERLAPPED position{};
  // The 64-bit offset travels as two 32-bit halves: 0x100000005 becomes OffsetHigh 1 and Offset 5.
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; a larger buffer gets a short
  // count.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  DWORD got = 0;
  if (ReadFile(file, out.data(), wanted, &got, &position)) return got;
  const DWORD error = GetLastError();
  // A read at an offset past the end is reported as an error; it becomes the count 0 here.
  if (error == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(static_cast<int>(error));
}

std::expected<std::uint64_t, int> file_size(NativeFile file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return std::unexpected(static_cast<int>(GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace kavelo
