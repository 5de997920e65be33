#include "modules/install/tree_removal.h"

namespace kavelo::modules {

// Windows removes a tree through its own calls (tree_removal_win.cpp), one entry at a time.
void discard_tree(const std::filesystem::path& path) {
  (void)remove_tree(path);
}

}  // namespace kavelo::modules
