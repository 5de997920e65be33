#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "modules/install/tree_removal.h"
#include "support/temp_dir.h"

namespace kavelo::modules {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// A tree wide and deep enough that many removals run at once, with links to a folder and to a
// file outside it, inside it and at its top: the links go, what they point to stays.
TEST(DiscardTree, RemovesEverythingAndLinksAsLinks) {
  TempDir sandbox;
  const fs::path tree = sandbox / "tree";
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 50; ++file) {
      write_file(tree / ("p" + std::to_string(folder)) / "lib" / ("f" + std::to_string(file)), "x");
    }
  }
  write_file(tree / "empty-file", "");
  fs::create_directories(tree / "a" / "b" / "c" / "empty");
  write_file(sandbox / "outside" / "kept.txt", "kept");
  fs::create_directory_symlink(sandbox / "outside", tree / "p3" / "folder-link");
  fs::create_symlink(sandbox / "outside" / "kept.txt", tree / "a" / "file-link");
  fs::create_symlink(sandbox / "missing", tree / "dangling");

  discard_tree(tree);

  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(test::read_file(sandbox / "outside" / "kept.txt"), "kept");

  // A link standing at the path itself goes as a link; so does a file.
  fs::create_directory_symlink(sandbox / "outside", sandbox / "link");
  discard_tree(sandbox / "link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox / "link")));
  EXPECT_TRUE(fs::exists(sandbox / "outside" / "kept.txt"));
  discard_tree(sandbox / "outside" / "kept.txt");
  EXPECT_FALSE(fs::exists(sandbox / "outside" / "kept.txt"));
  discard_tree(sandbox / "nothing-here");
}

// A removal told to stop (the launcher quitting) ends between files and leaves the rest.
TEST(DiscardTree, AStoppedRemovalLeavesTheRest) {
  TempDir sandbox;
  for (int file = 0; file < 100; ++file) write_file(sandbox / "tree" / std::to_string(file), "x");
  const std::atomic<bool> stop{true};
  discard_tree(sandbox / "tree", &stop);
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox / "tree"), fs::directory_iterator()), 100);
}

}  // namespace
}  // namespace kavelo::modules
