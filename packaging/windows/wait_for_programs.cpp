// The installers' helper: waits, up to a limit, until no program started from the installation
// folder runs any more, so that files are only replaced once the launcher (and kavelo-cli, which
// hands over in the same way) has ended. The setup program calls WaitForFolderPrograms through
// its System plugin; the installer database runs WaitForInstallFolderPrograms as a custom action.
#include <windows.h>
// windows.h first: these headers rely on its types.
#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kInstallerWaitMs = 20000;

// The folder as a full path ending in one backslash, so "Kavelo" never matches "Kavelo2".
std::wstring folder_prefix(const wchar_t* folder) {
  wchar_t full[32768];
  DWORD length = GetFullPathNameW(folder, 32768, full, nullptr);
  std::wstring prefix = (length == 0 || length >= 32768) ? std::wstring(folder) : full;
  while (!prefix.empty() && (prefix.back() == L'\\' || prefix.back() == L'/')) prefix.pop_back();
  return prefix + L'\\';
}

bool starts_with_ignoring_case(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// Handles (to wait on) of the processes whose executable lies in the folder, this one excepted.
std::vector<HANDLE> programs_of(const std::wstring& prefix) {
  std::vector<HANDLE> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[32768];
    DWORD length = 32768;
    if (QueryFullProcessImageNameW(process, 0, image, &length) &&
        starts_with_ignoring_case(std::wstring(image, length), prefix) &&
        WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
      found.push_back(process);
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

// 0 once no program of `folder` runs, 1 when one still runs after `limit_ms`. A program started
// while the others end is waited for too, within the same limit.
extern "C" __declspec(dllexport) int WaitForFolderPrograms(const wchar_t* folder, DWORD limit_ms) {
  const std::wstring prefix = folder_prefix(folder);
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  for (;;) {
    std::vector<HANDLE> running = programs_of(prefix);
    if (running.empty()) return 0;
    bool ended = true;
    for (HANDLE process : running) {
      ULONGLONG now = GetTickCount64();
      DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      if (WaitForSingleObject(process, left) != WAIT_OBJECT_0) ended = false;
      CloseHandle(process);
    }
    if (!ended) return 1;
  }
}

// The installer database's custom action: fails the installation (nothing is replaced) when a
// program of the installation folder does not end in time.
extern "C" __declspec(dllexport) UINT __stdcall WaitForInstallFolderPrograms(MSIHANDLE install) {
  wchar_t folder[32768];
  DWORD length = 32768;
  if (MsiGetPropertyW(install, L"INSTALLFOLDER", folder, &length) != ERROR_SUCCESS || length == 0) {
    return ERROR_SUCCESS;
  }
  if (WaitForFolderPrograms(folder, kInstallerWaitMs) == 0) return ERROR_SUCCESS;
  if (MSIHANDLE record = MsiCreateRecord(1)) {
    std::wstring text =
        L"카벨로가 아직 실행 중이어서 설치를 마칠 수 없습니다: " + std::wstring(folder);
    MsiRecordSetStringW(record, 0, text.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_ERROR, record);
    MsiCloseHandle(record);
  }
  return ERROR_INSTALL_FAILURE;
}
