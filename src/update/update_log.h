#pragma once
// The update log: plain lines, no time stamps, appended across starts so that failures in the
// field can be read back. Every line opens the file afresh; a line that cannot be written is
// dropped without any other effect.
#include <filesystem>
#include <string_view>

namespace kavelo::update {

// external_names::kUpdateLogName in the user's temporary folder; empty when the system names no
// such folder.
std::filesystem::path update_log_path();

class UpdateLog {
 public:
  explicit UpdateLog(std::filesystem::path path) : path_(std::move(path)) {}

  // Appends the line and a line feed; an empty path drops it.
  void write(std::string_view line) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kavelo::update
