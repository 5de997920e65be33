#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/write_all.h"
#include "update/update_log.h"

namespace kavelo::update {

void UpdateLog::write(std::string_view line) const {
  if (path_.empty()) return;
  // The temporary folder is shared with other users: a link planted under the log's name is
  // not followed.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string text(line);
  text += '\n';
  (void)write_all(fd, text);
  ::close(fd);
}

}  // namespace kavelo::update
