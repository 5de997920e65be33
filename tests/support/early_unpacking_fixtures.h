#pragma once
// Following an early unpacking from the test's side: the archive written the way the download
// writes it, and the staging folder that the unpacking makes on its own thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "modules/install/download_file.h"
#include "modules/install/early_unpacking.h"

namespace kavelo::test {

// Writes `bytes` into the temporary archive as the download does, `piece` bytes at a time, each
// followed by the count so far, and `after_first` once the first piece is told. The end of the
// download is told by the caller.
inline void write_as_downloaded(modules::EarlyUnpacking& early,
                                const std::filesystem::path& archive, std::string_view bytes,
                                std::size_t piece, const std::function<void()>& after_first = {}) {
  auto file = modules::DownloadFile::create(archive);
  ASSERT_TRUE(file);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view written = bytes.substr(at, piece);
    EXPECT_TRUE(file->write(written));
    early.written(at + written.size());
    if (at == 0 && after_first) after_first();
  }
  EXPECT_TRUE(file->close());
}

// The staging folder in `id_folder` once it holds `copied`, a path relative to it: by then the
// unpacking that made it holds it open and writes into it.
inline std::filesystem::path wait_for_staging_folder(const std::filesystem::path& id_folder,
                                                     const std::filesystem::path& copied) {
  for (;;) {
    for (const auto& item : std::filesystem::directory_iterator(id_folder)) {
      if (item.path().filename().string().starts_with(".kavelo-staging-") &&
          std::filesystem::exists(item.path() / copied)) {
        return item.path();
      }
    }
  }
}

}  // namespace kavelo::test
