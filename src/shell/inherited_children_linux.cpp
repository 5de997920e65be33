#include "shell/inherited_children_linux.h"

#include <glib.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kavelo::shell {
namespace {

// The parent named in /proc/<pid>/stat: "pid (name) state parent …", where the name may hold
// spaces and parentheses, so the fields are read after the last ")".
std::optional<pid_t> parent_of(const std::filesystem::path& process_folder) {
  std::ifstream in(process_folder / "stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || stat.size() < name_end + 4) return std::nullopt;
  const char* parent = stat.data() + name_end + 4;  // past ") S "
  pid_t value = 0;
  if (std::from_chars(parent, stat.data() + stat.size(), value).ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
        name.data() + name.size()) {
      continue;
    }
    if (parent_of(entry.path()) == self) children.push_back(pid);
  }
  return children;
}

void reap_inherited_children() {
  for (pid_t child : child_processes()) {
    // The watch's own wait is the reaping; there is nothing more to do when it fires.
    g_child_watch_add(
        child, +[](GPid, gint, gpointer) {}, nullptr);
  }
}

}  // namespace kavelo::shell
