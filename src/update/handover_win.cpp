// The hand-over to a Windows installer: the setup program or installer database goes into a fresh
// folder under the user's temporary folder, the system starts it with the "open" verb, and the
// launcher ends with exit code 0 so that the installer can replace it.
#include <windows.h>
// windows.h first: the shell header relies on its types.
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/program_arguments.h"
#include "core/system_paths.h"
#include "core/windows_text.h"
#include "core/write_all.h"
#include "update/handover.h"
#include "update/windows_installer.h"

namespace kavelo::update {
namespace {

// A folder of our own that did not exist before, so nobody else can have placed a file there.
Result<std::filesystem::path> fresh_folder(const std::filesystem::path& parent) {
  if (parent.empty()) return fail("no temporary folder");
  for (unsigned attempt = 0;; ++attempt) {
    std::wstring name = L"kavelo-update-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    std::filesystem::path folder = parent / name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
      return fail("create folder in " + lossy_path_utf8(parent) + ": " + describe_last_os_error());
    }
  }
}

// Copies the installer into a new file at `path`; a failed copy removes the file again.
Status write_installer(WindowsInstaller& installer, const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("create: " + describe_last_os_error());
  Status copied = installer.copy_to([file](std::string_view piece) -> Status {
    if (auto written = write_all_to_handle(file, piece); !written) {
      return fail("write: " + written.error());
    }
    return {};
  });
  if (!CloseHandle(file) && copied) copied = fail("write: " + describe_last_os_error());
  if (!copied) DeleteFileW(path.c_str());
  return copied;
}

std::string system_folder() {
  wchar_t buffer[MAX_PATH + 1];
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return lossy_utf8_from_wide(std::wstring_view(buffer, length));
}

}  // namespace

Status start_windows_installer(WindowsInstaller& installer,
                               const std::vector<std::string>& launcher_arguments) {
  auto folder = fresh_folder(temporary_folder());
  if (!folder) return fail(folder.error());
  std::filesystem::path file = *folder / path_from_utf8(installer.file_name());
  if (auto written = write_installer(installer, file); !written) {
    RemoveDirectoryW(folder->c_str());
    return written;
  }

  InstallerCommand command = installer_command(installer.kind(), lossy_path_utf8(file),
                                               system_folder(), launcher_arguments);
  std::wstring program = wide_from_utf8(command.program);
  std::wstring parameters = wide_from_utf8(command.parameters);
  SHELLEXECUTEINFOW start{};
  start.cbSize = sizeof(start);
  // Synchronous hand-over (the launcher ends right after), and failures come back as errors
  // instead of message boxes.
  start.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  start.lpVerb = L"open";
  start.lpFile = program.c_str();
  start.lpParameters = parameters.c_str();
  start.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&start)) return fail("start installer: " + describe_last_os_error());
  return {};
}

Status install_package(const PackageFile& package, const std::filesystem::path&) {
  // The installer knows where the launcher lives; the target is not needed here.
  auto installer = WindowsInstaller::find(package);
  if (!installer) return fail(installer.error());
  // The launcher's own arguments, without the program path.
  std::vector<std::string> arguments = program_arguments(0, nullptr);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  if (auto started = start_windows_installer(*installer, arguments); !started) {
    return started;
  }
  // The installer replaces this executable, which it cannot do while the launcher runs.
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace kavelo::update
