// A stand-in for kavelo.exe in the installers' tests, where the real launcher cannot start (Wine
// has no WebView2 runtime). Each start appends one UTF-8 line to the file named by
// KAVELO_FAKE_LAUNCHER_RECORD: its own path, the command line it was given and then each argument
// as the C runtime split it, separated by tabs, so a test sees that the installer started the
// installed launcher again and with which arguments.
// "--stay MS" keeps it running for MS milliseconds, as a launcher that is still open.
#include <windows.h>

#include <cwchar>
#include <string>

#include "core/windows_text.h"

namespace {

void record_start(int argc, wchar_t** argv) {
  wchar_t record[32768];
  DWORD length = GetEnvironmentVariableW(L"KAVELO_FAKE_LAUNCHER_RECORD", record, 32768);
  if (length == 0 || length >= 32768) return;
  wchar_t self[32768];
  DWORD self_length = GetModuleFileNameW(nullptr, self, 32768);
  std::string line = kavelo::lossy_utf8_from_wide(std::wstring_view(self, self_length)) + "\t" +
                     kavelo::lossy_utf8_from_wide(GetCommandLineW());
  for (int i = 1; i < argc; ++i) line += "\t" + kavelo::lossy_utf8_from_wide(argv[i]);
  line += "\n";
  // Appending through one handle opened for appending keeps concurrent starts' lines whole.
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  record_start(argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--stay") == 0) Sleep(std::wcstoul(argv[i + 1], nullptr, 10));
  }
  return 0;
}
