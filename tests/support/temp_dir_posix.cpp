/*
 * Creates and removes the per-test folder and swaps environment variables through POSIX calls,
 * each destructor undoing what its constructor did.
 */
#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"

namespace kavelo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavelo-test-XXXXXX").string();
  // mkdtemp fills in the X's within the string and makes the folder, so path_ can be set only
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Restore write permission on anything a test locked, so the whole tree can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Folders are unlocked before the iterator steps into them; links are skipped because
    // permissions() would follow them out of the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // Tells a variable that was set to empty from one that was not set.
    had_old_ = true;
    old_ = old;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace kavelo::test
