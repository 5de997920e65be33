#include <fstream>
#include <string>
#include <system_error>

#include "update/package_manager.h"

namespace kavelo::update {
namespace {

// "kavelo.list", or "kavelo:ARCH.list" where dpkg qualifies the name by architecture.
bool is_launcher_file_list(const std::string& name) {
  return name == "kavelo.list" || (name.starts_with("kavelo:") && name.ends_with(".list"));
}

bool lists(const std::filesystem::path& file_list, const std::filesystem::path& executable) {
  std::ifstream in(file_list);
  for (std::string line; std::getline(in, line);) {
    if (line == executable.string()) return true;
  }
  return false;
}

}  // namespace

bool listed_by_dpkg(const std::filesystem::path& executable,
                    const std::filesystem::path& info_folder) {
  // dpkg records the path as packaged (/usr/bin/kavelo), the running program may see it through
  // a link (/bin on a merged /usr): both spellings count.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(executable, error);
  std::filesystem::directory_iterator entries(info_folder, error);
  if (error) return false;
  for (const auto& entry : entries) {
    if (!is_launcher_file_list(entry.path().filename().string())) continue;
    if (lists(entry.path(), executable) || (!resolved.empty() && lists(entry.path(), resolved))) {
      return true;
    }
  }
  return false;
}

bool updated_by_package_manager(const std::filesystem::path& executable) {
  return listed_by_dpkg(executable, "/var/lib/dpkg/info");
}

}  // namespace kavelo::update
