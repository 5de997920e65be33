// Module folders and their queries on Windows, on the real file system.
#include <windows.h>
// windows.h first: the I/O control header relies on its types.
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/environment.h"
#include "core/windows_text.h"
#include "modules/module_queries.h"
#include "support/temp_dir.h"

namespace kavelo::modules {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Removes a variable for the test's duration (ScopedEnv only sets).
class ScopedUnset {
 public:
  explicit ScopedUnset(const wchar_t* name) : name_(name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length) old_ = std::wstring(value, length);
    SetEnvironmentVariableW(name, nullptr);
  }
  ~ScopedUnset() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// A junction (a mount-point reparse point) at `link` that points to the folder `target`.
bool make_junction(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  // The mount-point layout: tag, sizes, then both names with their NULs in one path buffer.
  struct Header {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
  };
  const WORD substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const WORD print_bytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::string buffer(sizeof(Header) + substitute_bytes + print_bytes + 2 * sizeof(wchar_t), '\0');
  Header header{IO_REPARSE_TAG_MOUNT_POINT,
                static_cast<WORD>(buffer.size() - 8),
                0,
                0,
                substitute_bytes,
                static_cast<WORD>(substitute_bytes + sizeof(wchar_t)),
                print_bytes};
  std::memcpy(buffer.data(), &header, sizeof header);
  std::memcpy(buffer.data() + sizeof header, substitute.data(), substitute_bytes);
  std::memcpy(buffer.data() + sizeof header + substitute_bytes + sizeof(wchar_t), print.data(),
              print_bytes);
  DWORD returned = 0;
  const bool made =
      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  return made;
}

class ModuleFoldersWin : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv local{"LOCALAPPDATA", lossy_utf8_from_wide(home.path().native())};
  fs::path root = home.path() / "Lumadeck" / "modules";
};

TEST_F(ModuleFoldersWin, ModulePathFollowsLocalAppDataElseTheProfileWithBackslashes) {
  const std::string base = lossy_utf8_from_wide(home.path().native());
  EXPECT_EQ(module_path("a", "1.0").value(), base + "\\Lumadeck\\modules\\a\\1.0");
  {
    ScopedUnset no_local(L"LOCALAPPDATA");
    ScopedEnv profile("USERPROFILE", "C:\\Users\\한국");
    EXPECT_EQ(module_path("a", "1.0").value(),
              "C:\\Users\\한국\\AppData\\Local\\Lumadeck\\modules\\a\\1.0");
  }
  {
    ScopedUnset no_local(L"LOCALAPPDATA");
    ScopedUnset no_profile(L"USERPROFILE");
    std::string path = module_path("a", "1.0").value();
    // The root of the current drive.
    EXPECT_TRUE(path.ends_with(":\\AppData\\Local\\Lumadeck\\modules\\a\\1.0")) << path;
    EXPECT_EQ(path.size(), std::string("C:\\AppData\\Local\\Lumadeck\\modules\\a\\1.0").size());
  }
}

TEST_F(ModuleFoldersWin, OnlyVersionsWithAnEntryScriptFileAreInstalled) {
  write_file(root / "m" / "1.0" / "index.js", "");
  write_file(root / "m" / fs::path(u8"한국어 2") / "index.js", "");
  write_file(root / "m" / "0.9" / "_download.zip", "partial");
  fs::create_directories(root / "m" / "0.8" / "index.js");
  write_file(root / "m" / "notes.txt", "a plain file");

  auto versions = installed_versions("m").value();
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "한국어 2"}));
  EXPECT_TRUE(is_installed("m", "1.0").value());
  EXPECT_FALSE(is_installed("m", "0.9").value());
  EXPECT_FALSE(is_installed("m", "0.8").value());
  EXPECT_TRUE(installed_versions("absent").value().empty());
  EXPECT_FALSE(module_path("a\\b", "1").has_value());
  EXPECT_FALSE(uninstall_module("..", "1").has_value());
}

TEST_F(ModuleFoldersWin, UninstallRemovesReadOnlyFilesAndFoldersAndKeepsTheIdFolder) {
  const fs::path module = root / "m" / "1.0";
  write_file(module / "index.js", "");
  write_file(module / "lib" / "deep" / "locked.js", "");
  SetFileAttributesW((module / "lib" / "deep" / "locked.js").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((module / "lib").c_str(), FILE_ATTRIBUTE_READONLY);

  auto removed = uninstall_module("m", "1.0");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(module));
  EXPECT_TRUE(fs::is_directory(root / "m"));
  EXPECT_TRUE(installed_versions("m").value().empty());
  EXPECT_TRUE(uninstall_module("m", "1.0"));  // nothing there: null
}

// Where the system can make a junction, the test makes one. Wine 8 cannot (it does not support
// FSCTL_SET_REPARSE_POINT); there the test runner provides KAVELO_WINE_LINK_FIXTURE, a folder
// holding Lumadeck\modules\m\1.0\junction as a Unix symbolic link to its "outside" folder,
// which Wine presents as a directory reparse point.
TEST_F(ModuleFoldersWin, UninstallRemovesAJunctionAsALinkWithoutEnteringIt) {
  TempDir outside_dir;
  fs::path base = home.path();
  fs::path outside = outside_dir.path();
  std::optional<ScopedEnv> fixture_root;
  const bool native =
      make_junction(base / "Lumadeck" / "modules" / "m" / "1.0" / "junction", outside);
  if (!native) {
    auto fixture = environment_variable("KAVELO_WINE_LINK_FIXTURE");
    ASSERT_TRUE(fixture) << "no junction (error " << GetLastError() << ") and no link fixture";
    base = fs::path(wide_from_utf8(*fixture));
    outside = base / "outside";
    fixture_root.emplace("LOCALAPPDATA", *fixture);
  }
  write_file(outside / "kept.txt", "must survive");
  const fs::path module = base / "Lumadeck" / "modules" / "m" / "1.0";
  ASSERT_TRUE(GetFileAttributesW((module / "junction").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  ASSERT_EQ(read_file(module / "junction" / "kept.txt"), "must survive");  // it does point there
  write_file(module / "index.js", "");

  auto removed = uninstall_module("m", "1.0");
  EXPECT_EQ(read_file(outside / "kept.txt"), "must survive");
  if (native) {
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(module));
  } else {
    // Wine 8 opens a link only through to its target, so the link itself cannot be deleted
    // there: the removal stops at it with the system's error, and the target stays whole.
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with("rm: ")) << removed.error();
  }
}

TEST_F(ModuleFoldersWin, UninstallReportsAFileHeldOpenWithoutDeleteSharing) {
  const fs::path module = root / "m" / "1.0";
  write_file(module / "index.js", "");
  HANDLE held = CreateFileW((module / "index.js").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto removed = uninstall_module("m", "1.0");
  CloseHandle(held);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("rm: ")) << removed.error();
  EXPECT_TRUE(removed.error().ends_with(" (os error 32)")) << removed.error();
}

}  // namespace
}  // namespace kavelo::modules
