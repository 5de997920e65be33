// A stand-in for a setup program in the Windows tests: it records where it runs from and the
// command line it was given, as two UTF-8 lines, into the file named by KAVELO_FAKE_SETUP_RECORD.
// The record is written beside and then renamed into place, so a reader never sees half of it.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/windows_text.h"

int wmain() {
  wchar_t record[32768];
  DWORD length = GetEnvironmentVariableW(L"KAVELO_FAKE_SETUP_RECORD", record, 32768);
  if (length == 0 || length >= 32768) return 2;
  std::wstring target(record, length);
  wchar_t self[32768];
  DWORD self_length = GetModuleFileNameW(nullptr, self, 32768);
  std::string text = kavelo::lossy_utf8_from_wide(std::wstring_view(self, self_length)) + "\n" +
                     kavelo::lossy_utf8_from_wide(GetCommandLineW()) + "\n";
  std::wstring partial = target + L".partial";
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
    out << text;
  }
  return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
