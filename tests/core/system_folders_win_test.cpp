// The folders the launcher takes from the system on Windows: the temporary folder of the update
// log and the local application-data folder of the window-state files.
#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "core/windows_temp_folder.h"
#include "core/windows_text.h"
#include "host/window_state.h"
#include "support/temp_dir.h"
#include "update/update_log.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;

DWORD WINAPI fake_temp_path2(DWORD length, LPWSTR buffer) {
  constexpr std::wstring_view kFolder = L"C:\\Windows\\SystemTemp\\";
  if (length <= kFolder.size()) return static_cast<DWORD>(kFolder.size() + 1);
  kFolder.copy(buffer, kFolder.size());
  buffer[kFolder.size()] = L'\0';
  return static_cast<DWORD>(kFolder.size());
}

TEST(SystemFoldersWin, TemporaryFolderPrefersGetTempPath2WhereTheSystemHasIt) {
  EXPECT_EQ(windows_temporary_folder(fake_temp_path2), fs::path(L"C:\\Windows\\SystemTemp\\"));

  test::TempDir temp;
  test::ScopedEnv tmp("TMP", lossy_utf8_from_wide(temp.path().native()));
  EXPECT_EQ(windows_temporary_folder(nullptr), temp.path() / "");  // with its final backslash
  // The lookup answers what the system offers (Wine 8 has no GetTempPath2W).
  EXPECT_EQ(
      reinterpret_cast<void*>(system_temp_path2()),
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
}

TEST(SystemFoldersWin, UpdateLogLinesGoToKaveloUpdLogInTheTemporaryFolder) {
  test::TempDir temp;
  test::ScopedEnv tmp("TMP", lossy_utf8_from_wide(temp.path().native()));
  update::UpdateLog log(update::update_log_path());
  log.write("updater: start");
  log.write("check: no update");
  EXPECT_EQ(test::read_file(temp / "kavelo-upd.log"), "updater: start\ncheck: no update\n");
}

TEST(SystemFoldersWin, WindowStateLivesUnderTheKnownLocalAppDataFolderNotTheEnvironment) {
  test::TempDir elsewhere;
  test::ScopedEnv misleading("LOCALAPPDATA", lossy_utf8_from_wide(elsewhere.path().native()));
  PWSTR known = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)));
  const fs::path folder = fs::path(known) / L"kavelo";
  CoTaskMemFree(known);

  EXPECT_EQ(host::window_state_path("main"), folder / L"main-window.json");
  EXPECT_TRUE(fs::is_directory(folder));
  host::save_window_state("inkrider", {.w = 1040, .h = 700, .x = -8, .y = 20.5});
  EXPECT_EQ(test::read_file(folder / L"inkrider-window.json"),
            R"({"h":700.0,"w":1040.0,"x":-8.0,"y":20.5})");
  auto loaded = host::load_window_state("inkrider");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->w, 1040);
  EXPECT_EQ(loaded->y, 20.5);
  fs::remove(folder / L"inkrider-window.json");
}

}  // namespace
}  // namespace kavelo
