/*
 * Creates and removes the per-test folder and swaps environment variables through the Windows API,
 * each destructor undoing what its constructor did.
 */
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "core/windows_text.h"
#include "support/temp_dir.h"

namespace kavelo::test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  // The process id keeps parallel test programs apart and the shared counter keeps objects apart.
  // A name left over from an earlier process only moves the counter on; another error ends the
  // loop by throwing.
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            (L"kavelo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++));
    if (CreateDirectoryW(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temporary folder");
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // Read-only files left by a test would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, error);
}

// The process environment itself (what the launcher reads), not the C runtime's copy.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  std::wstring wide_name = wide_from_utf8(name_);
  // Without a buffer the call counts the closing null too, so "abc" gives 4 here and 3 from the
  // second call, which trims it off.
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length > 0) {
    std::wstring old(length, L'\0');
    old.resize(GetEnvironmentVariableW(wide_name.c_str(), old.data(), length));
    had_old_ = true;
    old_ = lossy_utf8_from_wide(old);
  }
  SetEnvironmentVariableW(wide_name.c_str(), wide_from_utf8(value).c_str());
}

ScopedEnv::~ScopedEnv() {
  std::wstring wide_name = wide_from_utf8(name_);
  // A null value deletes the variable.
  SetEnvironmentVariableW(wide_name.c_str(), had_old_ ? wide_from_utf8(old_).c_str() : nullptr);
}

}  // namespace kavelo::test
