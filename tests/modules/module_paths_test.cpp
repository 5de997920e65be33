#include "modules/module_paths.h"

#include <gtest/gtest.h>

namespace kavelo::modules {
namespace {

TEST(ModuleReference, OnlyPlainFolderNamesPass) {
  for (const char* good : {"a", "1.0.0", "my module", "..a", "a..", "모듈", "v1-beta+2", ".hidden",
                           ".kavelo-locks2"}) {
    EXPECT_TRUE(is_plain_folder_name(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "a\tb", "\x1f", "/", "x\ny",
                          // an install's staging folder is never a version, nor the locks a
                          // module
                          ".kavelo-staging-7", ".kavelo-locks", ".Kavelo-Locks"}) {
    EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
  }
  EXPECT_FALSE(module_folder("a", "..").has_value());
  EXPECT_FALSE(id_folder("..").has_value());
}

TEST(WindowsBaseFolder, RulesInOrder) {
  using std::nullopt;
  EXPECT_EQ(windows_modules_root("C:\\Users\\k\\AppData\\Local", "C:\\Users\\k"),
            "C:\\Users\\k\\AppData\\Local\\Lumadeck\\modules");
  // The trailing backslash is not doubled when the next part is joined on.
  EXPECT_EQ(windows_modules_root("D:\\Data\\", nullopt), "D:\\Data\\Lumadeck\\modules");
  EXPECT_EQ(windows_modules_root(nullopt, "C:\\Users\\k"),
            "C:\\Users\\k\\AppData\\Local\\Lumadeck\\modules");
  // The profile is followed by the suffix as text, even when it already ends in a backslash.
  EXPECT_EQ(windows_base_folder(nullopt, "C:\\Users\\k\\"), "C:\\Users\\k\\\\AppData\\Local");
  // With neither variable set, only the suffix is left, a path Windows resolves from the root of
  // the current drive.
  EXPECT_EQ(windows_modules_root(nullopt, nullopt), "\\AppData\\Local\\Lumadeck\\modules");
  EXPECT_EQ(windows_join("C:\\", "a"), "C:\\a");
  EXPECT_EQ(windows_join(windows_modules_root("C:\\L", nullopt), "a") + "\\1.0",
            "C:\\L\\Lumadeck\\modules\\a\\1.0");
}

}  // namespace
}  // namespace kavelo::modules
