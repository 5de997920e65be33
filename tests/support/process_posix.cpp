/*
 * Starts children with fork and exec, connects their standard streams to pipes and turns their
 * wait status into one number. run_process() feeds the input and collects both outputs in one poll
 * loop, then waits for the child. BackgroundProcess writes the input in its constructor, leaves
 * standard error shared with the test and hands out standard output line by line. Both close the
 * child's pipe ends in the parent straight after spawn(), since end of file arrives only when no
 * write end is open.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kavelo::test {

namespace {

// The map gives each name one value, so an option replaces an inherited variable instead of adding
// a second entry.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c". Entries
    // without one are dropped.
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// An exit with 3 gives 3, and an end by SIGTERM (15) gives -15, so the sign tells the two apart.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Forks and execs; the child's stdin reads `in_fd`, stdout and stderr go to the given fds.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options, int in_fd, int out_fd,
            int err_fd) {
  // The strings and pointer arrays are built before fork, because a child forked from a process
  // with several threads should not allocate memory before exec. The pointers refer into argv and
  // env, which must stay unchanged until then.
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> argv_ptrs, env_ptrs;
  for (const auto& a : argv) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
  argv_ptrs.push_back(nullptr);
  for (const auto& e : env) env_ptrs.push_back(const_cast<char*>(e.c_str()));
  env_ptrs.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive exec while the
    // original pipe ends close. Where err_fd is already 2, the call changes nothing and the child
    // keeps the test's standard error.
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(127);
    if (options.file_size_limit) {
      rlimit limit{static_cast<rlim_t>(*options.file_size_limit),
                   static_cast<rlim_t>(*options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      // An ignored signal stays ignored across exec, so this also holds in the started program.
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead
    }
    execvpe(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    // Reached when exec fails. _exit skips exit handlers and the flushing of stdio buffers copied
    // from the parent; 127 is also what a shell reports for a command it cannot find.
    _exit(127);
  }
  return pid;
}

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
  // own input would never see it end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = spawn(argv, options, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed stdin and drain both outputs together, so no pipe fills up and blocks the child.
  RunResult result;
  std::size_t written = 0;
  int in_fd = in[1];
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    // poll skips negative descriptors and reports no events for them, so finished streams keep
    // their slots and the indexes below stay fixed.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up can come without POLLIN; reading then returns 0, which is what marks the stream
      // as finished.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n =
          write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing after the last byte gives the child its end of file. A failed write also ends the
      // feeding, while the outputs are still drained.
      if (n <= 0 || written == options.stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_of(status);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const RunOptions& options) {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  // Passing 2 leaves the child's error output where the test's own goes.
  pid_ = spawn(argv, options, in[0], out[1], 2);
  close(in[0]);
  close(out[1]);
  out_fd_ = out[0];
  // The child reads its input and then end of file, as from a file.
  std::size_t written = 0;
  // All input is written before the constructor returns, so the child must be able to take it
  // without waiting for its output to be read.
  while (written < options.stdin_data.size()) {
    ssize_t n =
        write(in[1], options.stdin_data.data() + written, options.stdin_data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(in[1]);
}

BackgroundProcess::~BackgroundProcess() {
  if (!ended_) stop(SIGTERM);
  if (out_fd_ >= 0) close(out_fd_);
}

// One read may bring several lines or part of one, so the rest stays in buffer_ for the next call:
// after "a\nb" arrives, "a" is answered and "b" waits for its newline. End of file or a read error
// answers nullopt.
std::optional<std::string> BackgroundProcess::read_line() {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

int BackgroundProcess::stop(int signal_number) {
  // Once the child has been waited for, its pid may belong to another process, so a repeated call
  // answers the stored code and sends no signal.
  if (ended_) return exit_code_;
  kill(pid_, signal_number);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

}  // namespace kavelo::test
