#pragma once
// One launcher per user. The first start holds the user's launcher instance: a lock file and,
// beside it, a local socket in the user's runtime folder. A later start asks the holder to reveal
// its main window and ends, without opening a window or a tray icon of its own.
//
// The instance goes with the process that holds it, at its exit and when it restarts itself by
// exec (the files are closed on exec), and a launcher whose event loop has ended reveals nothing.
// So a start that meets a launcher on its way out (a restart by a fresh process, a quit) is not
// taken for a second one: it waits for the old one to go and holds the instance after it. A
// restart by exec holds the instance again at once, as the lock went with the old image.
// The platform's part lives in launcher_instance_posix.cpp and launcher_instance_win.cpp (a lock
// file and a named pipe).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "core/file_lock.h"
#include "core/result.h"
#include "core/scoped_file.h"
#include "shell/shell.h"

namespace kavelo::host {

class LauncherInstance {
 public:
  // How long a start waits for the launcher that holds the instance: to answer, or to go.
  static constexpr std::chrono::milliseconds kPatience{30'000};

  // Claims the instance in `folder` (made when missing, for the user alone), or asks the launcher
  // that holds it to reveal its main window. Answers the instance, or nothing when the running
  // launcher revealed its window and this start has nothing left to do. Err: the holder neither
  // answered nor went within `patience`, or the folder or its files cannot be used.
  static Result<std::optional<LauncherInstance>> claim(
      const std::filesystem::path& folder, std::chrono::milliseconds patience = kPatience);

  LauncherInstance(LauncherInstance&& other) noexcept = default;
  LauncherInstance& operator=(LauncherInstance&&) = delete;
  // Stops answering and lets the instance go.
  ~LauncherInstance();

  // From now on answers later starts, one at a time, on a thread of its own: each runs `reveal`,
  // which answers whether it revealed the main window; false (the launcher is ending) sends the
  // later start on to wait for this one to go. Called once the main window is shown, so a reveal
  // never comes before its saved geometry.
  void answer_later_starts(std::function<bool()> reveal);

 private:
  LauncherInstance(FileLock lock, ScopedFile listener, std::filesystem::path socket)
      : lock_(std::move(lock)), listener_(std::move(listener)), socket_(std::move(socket)) {}

  FileLock lock_;
  ScopedFile listener_;
  std::filesystem::path socket_;
  std::thread answering_;
};

// What a later start and the holder say to each other, on every platform: the start sends the
// request, and the holder answers once it has revealed its main window.
namespace instance_protocol {
inline constexpr std::string_view kRequest = "reveal\n";
inline constexpr std::string_view kAnswer = "revealed\n";
// How long the holder waits for a request once a start has connected.
inline constexpr std::chrono::milliseconds kRequestLimit{2'000};
// Between two looks at a holder that is starting up or on its way out.
inline constexpr std::chrono::milliseconds kPoll{20};
}  // namespace instance_protocol

// Where the user's launcher instance lives: the runtime folder's "kavelo" folder.
std::filesystem::path launcher_instance_folder();

// A later start's reveal: the main window shown, restored and focused on the UI thread. False
// when the event loop has ended, so nothing was revealed.
bool reveal_for_later_start(shell::Shell& shell);

}  // namespace kavelo::host
