#include "modules/runner/program_search.h"

#include <gtest/gtest.h>

#include <set>

namespace kavelo::modules {
namespace {

using Folders = std::vector<std::string>;

TEST(SearchFolders, RequestPathThenLauncherFolderThenSystemThenLauncherPath) {
  struct Case {
    const char* name;
    SearchPlaces places;
    PathStyle style;
    Folders expected;
  };
  const std::vector<Case> cases = {
      {"posix, the request sets PATH",
       {"/req/a::/req/b:", "/opt/launcher", {}, "/usr/bin::/bin"},
       PathStyle::kPosix,
       {"/req/a", "/req/b", "/opt/launcher", "/usr/bin", "/bin"}},
      {"posix, the request leaves PATH alone",
       {std::nullopt, "/opt/launcher", {}, "/usr/bin"},
       PathStyle::kPosix,
       {"/opt/launcher", "/usr/bin"}},
      {"posix, relative entries stand for the current folder and are skipped",
       {".:bin:./x:/ok", std::nullopt, {}, ":..:/usr/bin"},
       PathStyle::kPosix,
       {"/ok", "/usr/bin"}},
      {"posix, an empty request PATH adds no folder",
       {"", "/opt/launcher", {}, std::nullopt},
       PathStyle::kPosix,
       {"/opt/launcher"}},
      {"windows, full order",
       {"D:\\node;;E:/tools",
        "C:\\Program Files\\Kavelo",
        {"C:\\Windows\\system32", "C:\\Windows"},
        "C:\\bin;\\\\server\\share\\bin"},
       PathStyle::kWindows,
       {"D:\\node", "E:/tools", "C:\\Program Files\\Kavelo", "C:\\Windows\\system32", "C:\\Windows",
        "C:\\bin", "\\\\server\\share\\bin"}},
      {"windows, folders hanging on the current folder or drive are skipped",
       {".;bin;C:rel;\\rooted;C:\\ok", std::nullopt, {}, std::nullopt},
       PathStyle::kWindows,
       {"C:\\ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search_folders(c.places, c.style), c.expected) << c.name;
  }
}

TEST(FindProgram, FirstFolderWithAUsableFileWins) {
  const std::set<std::string> usable = {"/b/node", "/c/node"};
  auto is_program = [&](const std::filesystem::path& p) { return usable.contains(p.string()); };
  EXPECT_EQ(find_program({"/a", "/b", "/c"}, "node", is_program), std::filesystem::path("/b/node"));
  // The same usable files with the folders swapped: the order of the folder list decides, not the
  // sorted order of the set.
  EXPECT_EQ(find_program({"/c", "/b"}, "node", is_program), std::filesystem::path("/c/node"));
  EXPECT_EQ(find_program({"/a"}, "node", is_program), std::nullopt);
  EXPECT_EQ(find_program({}, "node", is_program), std::nullopt);
}

TEST(WindowsCommandLine, QuotesTheEntryPathOnlyWhenItMust) {
  // The program name is quoted in every case, the path only when it is empty or holds a space or
  // tab. In a\"b the one backslash becomes two and a third escapes the quote. A single backslash
  // before the closing quote would escape that quote, and an unquoted empty path would vanish as
  // an argument.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(C:\mods\a\1.0\index.js)", R"("node" C:\mods\a\1.0\index.js)"},
      {R"(C:\Users\Jane Doe\AppData\Local\Lumadeck\modules\a\1.0\index.js)",
       R"("node" "C:\Users\Jane Doe\AppData\Local\Lumadeck\modules\a\1.0\index.js")"},
      {"C:\\tab\there\\index.js", "\"node\" \"C:\\tab\there\\index.js\""},
      // Backslashes in front of the closing quote are doubled, others stay single.
      {R"(C:\with space\)", R"("node" "C:\with space\\")"},
      {R"(C:\a\\b)", R"("node" C:\a\\b)"},
      // A double quote is escaped, and the backslashes in front of it doubled.
      {R"(a\"b)", R"("node" a\\\"b)"},
      {R"(a b\"c)", R"("node" "a b\\\"c")"},
      {"", R"("node" "")"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(windows_command_line(path), expected) << path;
  }
}

}  // namespace
}  // namespace kavelo::modules
