/*
 * Finds programs relative to the running executable, so the result does not depend on the current
 * directory.
 */
#include <windows.h>

#include "support/fake_programs.h"

namespace kavelo::test {

std::filesystem::path fake_program(std::string_view file_name) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path() / "fake" / file_name;
}

}  // namespace kavelo::test
