#include <fcntl.h>

#include <string>

#include "core/scoped_file.h"
#include "core/write_all.h"
#include "update/update_log.h"

namespace kavelo::update {

void UpdateLog::write(std::string_view line) const {
  if (path_.empty()) return;
  // The temporary folder is shared with other users: a link planted under the log's name is
  // not followed.
  ScopedFile file(
      ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file.valid()) return;
  std::string text(line);
  text += '\n';
  (void)write_all(file.get(), text);
}

}  // namespace kavelo::update
