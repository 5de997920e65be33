// Arbitrary bytes as a downloaded module archive, unpacked into a module folder inside a sandbox.
// Besides crashes and sanitizer reports, every run checks that nothing was made outside the
// module folder, that no link was made inside it, and that other versions went only on success.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "modules/install/deferred_removal.h"
#include "modules/install/extract.h"
#include "sandbox_tree.h"

namespace {

namespace fs = std::filesystem;
using kavelo::fuzz::listing;
using kavelo::fuzz::remove_tree;
using kavelo::fuzz::violation;
using kavelo::fuzz::write_file;

struct Sandbox {
  fs::path root;
  fs::path id_folder() const { return root / "modules" / "m"; }
  fs::path module_folder() const { return id_folder() / "1.0"; }
  fs::path old_version() const { return id_folder() / "0.9"; }
  fs::path archive() const { return module_folder() / "_download.zip"; }
  fs::path outside() const { return root / "outside"; }
};

constexpr std::string_view kKeep = "keep";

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
    write_file(made.outside() / "keep.txt", kKeep);
    return made;
  }();
  return box;
}

void check_module_folder_holds_no_links(const fs::path& module_folder) {
  if (!fs::is_directory(module_folder)) violation("module folder gone");
  kavelo::fuzz::walk(module_folder, [](const kavelo::fuzz::TreeItem& item) {
    if (S_ISLNK(item.info.st_mode)) violation("a link was made: " + item.relative);
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sandbox& box = sandbox();
  const fs::path top = box.root.parent_path().parent_path().parent_path();
  fs::create_directory(box.module_folder());
  if (fs::create_directory(box.old_version())) {
    write_file(box.old_version() / "index.js", kKeep);
  }
  write_file(box.archive(), {reinterpret_cast<const char*>(data), size});

  auto result =
      kavelo::modules::finish_install(box.archive(), box.module_folder(), box.id_folder(), "1.0");
  kavelo::modules::wait_for_removals();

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
