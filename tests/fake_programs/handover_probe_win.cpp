// Runs the launcher's installer hand-over on the package file named by KAVELO_PROBE_PACKAGE, the
// way the update task does, so that the tests see the process end as the launcher's would. Its
// own arguments stand for the launcher's. When the hand-over returns, it failed: the error is
// printed and the exit code is 3.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "update/handover.h"

int wmain() {
  wchar_t path[32768];
  DWORD length = GetEnvironmentVariableW(L"KAVELO_PROBE_PACKAGE", path, 32768);
  if (length == 0 || length >= 32768) return 2;
  std::ifstream in(std::filesystem::path(std::wstring(path, length)), std::ios::binary);
  std::string contents(std::istreambuf_iterator<char>(in), {});
  auto package = kavelo::update::PackageFile::create();
  if (!package || !package->append(contents)) return 2;
  auto installed = kavelo::update::install_package(*package, {});
  std::printf("%s\n", installed ? "returned" : installed.error().c_str());
  return 3;
}
