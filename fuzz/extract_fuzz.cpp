// Arbitrary bytes as a downloaded module archive, unpacked into a module folder inside a sandbox.
// Besides crashes and sanitizer reports, every run checks that nothing was made outside the
// module folder, that no link was made inside it, and that other versions went only on success.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "modules/install/extract.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void violation(const std::string& what) {
  std::fprintf(stderr, "extract_fuzz: %s\n", what.c_str());
  std::abort();
}

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  int copy = dup(folder);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (dir == nullptr) violation("cannot list a folder");
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Visits every item below `folder` (deepest trees included: the walk keeps one descriptor per
// level and never forms a whole path), then hands each to `after` on the way back up.
void walk(
    int folder,
    const std::function<void(int parent, const std::string& name, const struct stat& info)>& visit,
    const std::function<void(int parent, const std::string& name, bool is_folder)>& after) {
  for (const auto& name : names_in(folder)) {
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) violation("stat failed");
    visit(folder, name, info);
    bool is_folder = S_ISDIR(info.st_mode);
    if (is_folder) {
      int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) violation("cannot open a folder");
      walk(child, visit, after);
      close(child);
    }
    after(folder, name, is_folder);
  }
}

void remove_tree(const fs::path& path) {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    walk(
        folder, [](int, const std::string&, const struct stat&) {},
        [](int parent, const std::string& name, bool is_folder) {
          unlinkat(parent, name.c_str(), is_folder ? AT_REMOVEDIR : 0);
        });
    close(folder);
  }
  rmdir(path.c_str());
}

std::set<std::string> listing(const fs::path& path) {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return {};
  auto names = names_in(folder);
  close(folder);
  return {names.begin(), names.end()};
}

struct Sandbox {
  fs::path root;
  fs::path id_folder() const { return root / "modules" / "m"; }
  fs::path module_folder() const { return id_folder() / "1.0"; }
  fs::path old_version() const { return id_folder() / "0.9"; }
  fs::path archive() const { return module_folder() / "_download.zip"; }
  fs::path outside() const { return root / "outside"; }
};

const std::uint8_t kKeep[] = {'k', 'e', 'e', 'p'};

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) violation("cannot write " + path.string());
}

// Made once, under $TMPDIR (a memory file system such as /dev/shm makes runs several times
// faster); only the module folder and the old version change from run to run.
const Sandbox& sandbox() {
  static const Sandbox box = [] {
    std::string pattern = (fs::temp_directory_path() / "kavelo-extract-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) violation("mkdtemp failed");
    // Deep enough that climbing out of the module folder still lands in the sandbox.
    Sandbox made{fs::path(pattern) / "a" / "b" / "c"};
    static const fs::path top = pattern;
    std::atexit([] { remove_tree(top); });
    fs::create_directories(made.id_folder());
    fs::create_directories(made.outside());
    write(made.outside() / "keep.txt", kKeep, sizeof kKeep);
    return made;
  }();
  return box;
}

void check_module_folder_holds_no_links(const fs::path& module_folder) {
  int folder = open(module_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) violation("module folder gone");
  walk(
      folder,
      [](int, const std::string& name, const struct stat& info) {
        if (S_ISLNK(info.st_mode)) violation("a link was made: " + name);
      },
      [](int, const std::string&, bool) {});
  close(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sandbox& box = sandbox();
  const fs::path top = box.root.parent_path().parent_path().parent_path();
  fs::create_directory(box.module_folder());
  if (fs::create_directory(box.old_version())) {
    write(box.old_version() / "index.js", kKeep, sizeof kKeep);
  }
  write(box.archive(), data, size);

  auto result =
      kavelo::modules::finish_install(box.archive(), box.module_folder(), box.id_folder(), "1.0");

  if (listing(top) != std::set<std::string>{"a"} ||
      listing(top / "a") != std::set<std::string>{"b"} ||
      listing(top / "a" / "b") != std::set<std::string>{"c"} ||
      listing(box.root) != std::set<std::string>{"modules", "outside"} ||
      listing(box.root / "modules") != std::set<std::string>{"m"} ||
      listing(box.outside()) != std::set<std::string>{"keep.txt"} ||
      listing(box.old_version()) !=
          (result ? std::set<std::string>{} : std::set<std::string>{"index.js"})) {
    violation("something changed outside the module folder");
  }
  std::set<std::string> versions = listing(box.id_folder());
  if (versions != (result ? std::set<std::string>{"1.0"} : std::set<std::string>{"0.9", "1.0"})) {
    violation("version folders are not as expected");
  }
  if (!result && !fs::exists(box.archive())) violation("a failed install lost its archive");
  check_module_folder_holds_no_links(box.module_folder());

  remove_tree(box.module_folder());
  return 0;
}
