#pragma once
// Running child processes from tests: a finished run with its output, or a background process
// (a server) that is ended when the object goes.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavelo::test {

struct RunOptions {
  // Variables set on top of the test's own environment; a value of std::nullopt removes one.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  // The child's standard input, followed by end of file.
  std::string stdin_data;
  // Shell-free resource limit on the size of files the child writes (RLIMIT_FSIZE), in bytes.
  std::optional<long long> file_size_limit;
};

struct RunResult {
  int exit_code = -1;  // -N when ended by signal N
  std::string out;
  std::string err;
};

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~BackgroundProcess();  // SIGTERM, then waits
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads one line of the child's standard output (blocking), without its newline.
  std::optional<std::string> read_line();
  // Sends a signal and waits for the child to end; answers the exit code (-N for signal N).
  int stop(int signal_number);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
  int exit_code_ = 0;
};

}  // namespace kavelo::test
