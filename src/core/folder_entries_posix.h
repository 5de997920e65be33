#pragma once
// Lists a folder straight from a descriptor of it. A listing through opendir / fdopendir costs a
// second descriptor, a stat of the folder and a few fcntl calls each time; where every folder of a
// tree is listed, as on a reinstall, those calls cost more than reading the names.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kavelo {

// Calls `visit(name, type)` for every entry of the folder open as `folder` but "." and "..",
// `type` being the d_type the file system gives (DT_UNKNOWN where it gives none); stops early when
// `visit` answers false. Reads from the folder's start whatever was read through the descriptor
// before. Answers 0, or the errno of the read that failed.
template <typename Visit>
int for_each_folder_entry(int folder, Visit&& visit) {
  if (lseek(folder, 0, SEEK_SET) < 0) return errno;
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    ssize_t count = getdents64(folder, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return 0;
    for (ssize_t offset = 0; offset < count;) {
      const auto* item = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += item->d_reclen;
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      if (!visit(name, item->d_type)) return 0;
    }
  }
}

}  // namespace kavelo
