// Starting a worker on POSIX: posix_spawn with two pipes, a session of its own and no inherited
// descriptors; its companion threads read the pipes and wait for it by its process id.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os_error.h"
#include "core/scoped_file.h"
#include "modules/runner/worker_launch.h"
#include "modules/runner/worker_threads.h"

extern char** environ;

namespace kavelo::modules {

const NameMatch kVariableNameMatch = NameMatch::kExact;
const PathStyle kPathStyle = PathStyle::kPosix;
const std::string_view kInterpreterFile = "node";

namespace {

constexpr int kPipeCapacity = 1 << 20;  // the unprivileged limit by default

struct Pipe {
  ScopedFile read_end;
  ScopedFile write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec, so that a worker started meanwhile by another thread never holds our ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(spawn_error(describe_last_os_error()));
  // Best effort: a roomier pipe lets a chatty worker run on while its reader is busy sending,
  // instead of stopping every 64 KiB. The kernel fills the room page by page, only as needed.
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeCapacity);
  return Pipe{ScopedFile(fds[0]), ScopedFile(fds[1])};
}

// The posix_spawn settings objects, destroyed on every path.
class SpawnSettings {
 public:
  SpawnSettings() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSettings() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Answers 0 or the error number of the first step that failed.
  int prepare(const LaunchPlan& plan, int stdout_write, int stderr_write) {
    if (!actions_ok_ || !attributes_ok_) return ENOMEM;
    // The pipes were made while descriptors 0 to 2 were in use or not, so their write ends are
    // never 0; standard output is placed before standard error is, and stderr_write, made later,
    // is never 1. No step below can therefore overwrite a descriptor a later step still needs.
    if (int e =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
      return e;
    }
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, stdout_write, STDOUT_FILENO)) {
      return e;
    }
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, stderr_write, STDERR_FILENO)) {
      return e;
    }
    // Whatever else is open in the launcher, close-on-exec or not, stays behind.
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) {
      return e;
    }
    if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_, plan.folder.c_str())) return e;

    // A session of its own: no terminal hang-up or keyboard signal aimed at the launcher reaches
    // the worker. Every signal starts with its default action and unblocked, whatever the
    // launcher's threads ignore or block.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    return ::posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ok_ = false;
  bool attributes_ok_ = false;
};

Result<pid_t> spawn(const LaunchPlan& plan, int stdout_write, int stderr_write) {
  SpawnSettings settings;
  if (int e = settings.prepare(plan, stdout_write, stderr_write)) {
    return fail(spawn_error(describe_os_error(e)));
  }
  std::string program_name(kInterpreterFile);
  std::string entry = plan.entry.string();
  char* argv[] = {program_name.data(), entry.data(), nullptr};
  std::vector<char*> envp;
  envp.reserve(plan.environment.size() + 1);
  for (const auto& entry_text : plan.environment)
    envp.push_back(const_cast<char*>(entry_text.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The C library reports a failed exec (or chdir) of the child as the return value.
  int e = ::posix_spawn(&pid, plan.program.c_str(), settings.actions(), settings.attributes(), argv,
                        envp.data());
  if (e != 0) return fail(spawn_error(describe_os_error(e)));
  return pid;
}

std::ptrdiff_t read_piece(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

std::optional<std::int32_t> wait_for_exit(pid_t pid) {
  int status = 0;
  pid_t ended;
  // This worker only: waiting for any child would steal other children's ends from their owners.
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A worker ended by signal N reports -N, the usual shell convention, so that a crash is never
  // silent: without a code of its own a killed worker would otherwise send no exit event at all.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return std::nullopt;
}

std::function<void()> reader(ScopedFile& pipe, const std::string& id, std::string_view stream,
                             EventSink& events) {
  return [fd = pipe.get(), id, stream, &events] {
    relay_output([fd](char* buffer, std::size_t size) { return read_piece(fd, buffer, size); }, id,
                 stream, events);
    ::close(fd);
  };
}

// A companion thread could not be created after the worker started. The worker is stopped with
// everything it started (its process group), because a worker whose output nobody reads would
// block on a full pipe, and one nobody waits for would linger as a zombie; the caller learns of
// the failure instead of holding the process id of a worker that cannot be followed.
Result<std::uint32_t> abandon(pid_t pid) {
  ::kill(-pid, SIGKILL);
  wait_for_exit(pid);
  return fail(spawn_error("failed to spawn thread"));
}

}  // namespace

std::vector<std::string> launcher_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  return out;
}

std::vector<std::string> system_folders() {
  return {};
}

bool is_program_file(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A file without execute permission cannot be started: keep searching rather than let the
  // start fail later while a usable interpreter waits further along the search.
  return ::access(path.c_str(), X_OK) == 0;
}

Result<std::uint32_t> start_worker(const LaunchPlan& plan, const std::string& id,
                                   EventSink& events) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto pid = spawn(plan, out->write_end.get(), err->write_end.get());
  if (!pid) return fail(pid.error());
  // Only the worker holds the write ends now, so the readers see the end of data when it is done.
  out->write_end.reset();
  err->write_end.reset();

  if (!start_companion_thread(reader(out->read_end, id, kStdoutStream, events))) {
    return abandon(*pid);
  }
  out->read_end.release();  // closed by its reader
  if (!start_companion_thread(reader(err->read_end, id, kStderrStream, events))) {
    return abandon(*pid);
  }
  err->read_end.release();
  if (!start_companion_thread(
          [pid = *pid, id, &events] { report_exit(wait_for_exit(pid), id, events); })) {
    return abandon(*pid);
  }
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace kavelo::modules
