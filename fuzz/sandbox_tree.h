#pragma once
// Reading and clearing the sandboxes that the unpacking fuzz targets install into. The walks keep
// one descriptor per level and never form a whole path to open, so the deepest trees an archive
// can make are read and removed too, and links are never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo::fuzz {

// A broken promise of the code under test: reported, then the run stops, so libFuzzer keeps the
// input.
[[noreturn]] inline void violation(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline std::vector<std::string> names_in(int folder) {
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

// An item met by walk(): the folder that holds it, its name there, and its path below the folder
// the walk began in ("a/b/name").
struct TreeItem {
  int parent;
  const std::string& name;
  const std::string& relative;
  const struct stat& info;
};

// Visits every item below `folder`, handing each to `visit` before what it holds and to `after`
// once that is done. A folder is entered only when `visit` answers true. An item that goes while
// the walk passes (a writer replacing a file in a folder being measured) is passed over.
inline void walk(int folder, const std::function<bool(const TreeItem&)>& visit,
                 const std::function<void(const TreeItem&)>& after = {},
                 const std::string& prefix = "") {
  for (const auto& name : names_in(folder)) {
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      violation("stat failed");
    }
    const std::string relative = prefix + name;
    const TreeItem item{folder, name, relative, info};
    if (visit(item) && S_ISDIR(info.st_mode)) {
      int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 && errno == ENOENT) continue;
      if (child < 0) violation("cannot open a folder");
      walk(child, visit, after, relative + "/");
      close(child);
    }
    if (after) after(item);
  }
}

// Walks the folder at `path`; nothing when there is none.
inline void walk(const std::filesystem::path& path,
                 const std::function<bool(const TreeItem&)>& visit,
                 const std::function<void(const TreeItem&)>& after = {}) {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  walk(folder, visit, after);
  close(folder);
}

inline void remove_tree(const std::filesystem::path& path) {
  walk(
      path, [](const TreeItem&) { return true; },
      [](const TreeItem& item) {
        unlinkat(item.parent, item.name.c_str(), S_ISDIR(item.info.st_mode) ? AT_REMOVEDIR : 0);
      });
  rmdir(path.c_str());
}

inline std::set<std::string> listing(const std::filesystem::path& path) {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return {};
  auto names = names_in(folder);
  close(folder);
  return {names.begin(), names.end()};
}

inline std::string read_at(int parent, const std::string& name) {
  int file = openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) violation("cannot open " + name);
  std::string content;
  char buffer[65536];
  for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) content.append(buffer, got);
  close(file);
  return content;
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0 ||
      write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    violation("cannot write " + path.string());
  }
  close(file);
}

// Everything below `path` by its relative path: "/" for a folder, "@" and its target for a link,
// "=" and the content for a file. Folders for which `enter` answers false are listed, not entered.
using Tree = std::map<std::string, std::string>;
inline Tree snapshot(const std::filesystem::path& path,
                     const std::function<bool(const std::string&)>& enter = {}) {
  Tree tree;
  walk(path, [&](const TreeItem& item) {
    std::string& held = tree[item.relative];
    if (S_ISDIR(item.info.st_mode)) {
      held = "/";
      return !enter || enter(item.relative);
    }
    if (S_ISLNK(item.info.st_mode)) {
      char target[4096];
      ssize_t length = readlinkat(item.parent, item.name.c_str(), target, sizeof target);
      held = "@" + std::string(target, length > 0 ? length : 0);
    } else if (S_ISREG(item.info.st_mode)) {
      held = "=" + read_at(item.parent, item.name);
    } else {
      held = "?";
    }
    return false;
  });
  return tree;
}

}  // namespace kavelo::fuzz
