#pragma once
// The launcher instance's tests, portable and POSIX: claims in a folder of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "host/launcher_instance.h"
#include "support/temp_dir.h"

namespace kavelo::host {

// Each start as a process of its own would make it: the instance lock is an open file of its own
// even within one process, so two claims here meet as two launchers do.
class Instance : public ::testing::Test {
 protected:
  Result<std::optional<LauncherInstance>> claim(
      std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    return LauncherInstance::claim(folder, patience);
  }

  test::TempDir runtime;
  std::filesystem::path folder = runtime / "kavelo";
};

}  // namespace kavelo::host
