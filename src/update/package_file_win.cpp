#include <windows.h>
// windows.h first: the security descriptor header relies on its types.
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/os_error.h"
#include "core/system_paths.h"
#include "update/package_file.h"

namespace kavelo::update {

namespace {

// Full access for the file's owner and nobody else, not inherited from the folder.
constexpr wchar_t kOwnerOnly[] = L"D:P(A;;FA;;;OW)";

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

Result<PackageFile> PackageFile::create() {
  std::filesystem::path folder = temporary_folder();
  if (folder.empty()) return fail(describe_os_error(ERROR_PATH_NOT_FOUND));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return fail(describe_last_os_error());
  }
  std::unique_ptr<void, LocalFreeDeleter> owned_descriptor(descriptor);
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  for (unsigned attempt = 0;; ++attempt) {
    std::wstring name = L"kavelo-package-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    // Deleted by the system when the last handle closes, whatever ends the launcher; nobody else
    // may open it while it is in use.
    HANDLE file =
        CreateFileW((folder / name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, &security, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return PackageFile(ScopedFile(file));
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
      return fail(describe_last_os_error());
    }
  }
}

PackageFile::~PackageFile() {
  if (mapping_ != nullptr) UnmapViewOfFile(mapping_);
}

Result<std::string_view> PackageFile::map() {
  if (size_ == 0) return std::string_view();
  if (mapping_ == nullptr) {
    HANDLE section = CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) return fail(describe_last_os_error());
    // The view keeps the section alive; its handle is not needed any more.
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    DWORD error = GetLastError();
    CloseHandle(section);
    if (view == nullptr) return fail(describe_os_error(error));
    mapping_ = view;
  }
  return std::string_view(static_cast<const char*>(mapping_), size_);
}

Status PackageFile::append(std::string_view piece) {
  // Written at an explicit offset: a read at an offset moves the handle's file position.
  while (!piece.empty()) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(size_);
    position.OffsetHigh = static_cast<DWORD>(size_ >> 32);
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file_.get(), piece.data(), wanted, &written, &position)) {
      return fail(describe_last_os_error());
    }
    if (written == 0) return fail(describe_os_error(ERROR_WRITE_FAULT));
    piece.remove_prefix(written);
    size_ += written;
  }
  return {};
}

Result<ScopedFile> PackageFile::reopen() const {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file_.get(), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return fail(describe_last_os_error());
  }
  return ScopedFile(copy);
}

}  // namespace kavelo::update
