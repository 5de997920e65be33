/*
 * Checks how an archive entry's name becomes a place below a target folder. place_entry splits the
 * name and gives a verdict, entry_target joins the components to the folder, and lies_within tells
 * whether the outcome is still inside it. The cases work on names and paths alone and create no
 * files.
 */
#include "zip/zip_entry_names.h"

#include <gtest/gtest.h>

namespace kavelo::zip {
namespace {

using Verdict = EntryPlacement::Verdict;

// The components and the directory flag carry meaning only with kWrite; the other rows leave them
// empty.
struct NameCase {
  std::string name;
  Verdict verdict;
  std::vector<std::string> components;
  bool directory;
};

TEST(EntryPlacement, NamesAreJudgedLikeWindowsPaths) {
  // Two dot-dot verdicts differ by depth. "a/../../b" goes 1, 0, -1 and leaves the folder, so it
  // is skipped; "a/b/../../c" goes 1, 2, 1, 0, 1 and stays inside, yet is refused as kParentDir. A
  // single letter before a colon counts as a drive.
  const std::vector<NameCase> cases = {
      {"index.js", Verdict::kWrite, {"index.js"}, false},
      {"./run.js", Verdict::kWrite, {"run.js"}, false},
      {"lib/a/b.js", Verdict::kWrite, {"lib", "a", "b.js"}, false},
      {"lib\\a\\b.js", Verdict::kWrite, {"lib", "a", "b.js"}, false},
      {"lib/a\\", Verdict::kWrite, {"lib", "a"}, true},
      {"lib//a/./b/", Verdict::kWrite, {"lib", "a", "b"}, true},
      {"./", Verdict::kWrite, {}, true},
      {"ab:c/d", Verdict::kWrite, {"ab:c", "d"}, false},  // a colon later on is part of a name
      {"...", Verdict::kWrite, {"..."}, false},
      // Not enclosed: skipped.
      {"../evil.txt", Verdict::kSkip, {}, false},
      {"..\\evil.txt", Verdict::kSkip, {}, false},
      {"a/../../b", Verdict::kSkip, {}, false},
      {"./../x", Verdict::kSkip, {}, false},
      {"/abs", Verdict::kSkip, {}, false},
      {"\\abs", Verdict::kSkip, {}, false},
      {"\\\\server\\share\\x", Verdict::kSkip, {}, false},
      {"C:/x", Verdict::kSkip, {}, false},
      {"c:x", Verdict::kSkip, {}, false},  // relative to the current folder of drive C
      {"a:b/c", Verdict::kSkip, {}, false},
      {"C:", Verdict::kSkip, {}, false},
      {std::string("a\0b.txt", 7), Verdict::kSkip, {}, false},
      // Climbs and comes back: refused, not resolved.
      {"a/../b.txt", Verdict::kParentDir, {}, false},
      {"a/b/../../c", Verdict::kParentDir, {}, false},
  };
  for (const auto& c : cases) {
    EntryPlacement placement = place_entry(c.name);
    EXPECT_EQ(placement.verdict, c.verdict) << c.name;
    if (c.verdict != Verdict::kWrite) continue;
    EXPECT_EQ(placement.components, c.components) << c.name;
    EXPECT_EQ(placement.directory, c.directory) << c.name;
  }
}

TEST(EntryPlacement, ContainmentIsComparedComponentByComponent) {
  std::filesystem::path folder = "/data/mods/a/1.0";
  EXPECT_TRUE(lies_within(entry_target(folder, {"x", "y.js"}), folder));
  // A trailing slash gives a path an empty last component, which must not spoil the comparison.
  EXPECT_TRUE(lies_within(entry_target("/data/mods/a/1.0/", {"x"}), "/data/mods/a/1.0/"));
  EXPECT_TRUE(lies_within(folder, folder));
  EXPECT_FALSE(
      lies_within("/data/mods/a/1.0-evil/x", folder));  // a shared text prefix is not enough
  EXPECT_FALSE(lies_within("/data/mods/a", folder));
  // This path begins with all of the folder's components, so only the dot-dot after them shows
  // that it leads elsewhere.
  EXPECT_FALSE(lies_within("/data/mods/a/1.0/../2.0", folder));
}

TEST(EntryPlacement, QuotedPathsEscapeBackslashesAndQuotes) {
  EXPECT_EQ(quoted_path("/m/a"), "\"/m/a\"");
  // Each backslash is doubled and each quote gets a backslash, so the backslash and quote before x
  // come out as four characters.
  EXPECT_EQ(quoted_path("C:\\Users\\\"x\""), "\"C:\\\\Users\\\\\\\"x\\\"\"");
}

}  // namespace
}  // namespace kavelo::zip
