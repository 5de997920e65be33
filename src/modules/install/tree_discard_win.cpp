#include "modules/install/tree_removal.h"
#include "modules/install/tree_removal_win.h"

namespace kavelo::modules {

// Windows removes a tree through its own calls (tree_removal_win.cpp), one entry at a time.
void discard_tree(const std::filesystem::path& path, const std::atomic<bool>* stop) {
  (void)remove_tree_until(path, stop);
}

}  // namespace kavelo::modules
