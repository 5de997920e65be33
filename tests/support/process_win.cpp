// Running child processes from the Windows tests. A program named without a folder is one of the
// test build's own programs, found beside the running test program.
#include <windows.h>

#include <thread>

#include "core/windows_arguments.h"
#include "core/windows_text.h"
#include "support/process.h"

namespace kavelo::test {

namespace {

std::filesystem::path own_folder() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

// Resolves bare names here because CreateProcessW, given an explicit program path, does not search
// PATH. A name with a folder is kept as it is.
std::wstring program_path(const std::string& program) {
  std::filesystem::path path(wide_from_utf8(program));
  if (!path.has_parent_path()) path = own_folder() / path;
  return path.native();
}

// The test's own environment with the options' changes, as a sorted Unicode block.
std::wstring environment_block(const RunOptions& options) {
  // Windows treats variable names as equal regardless of case, so the map must too: an option
  // "PATH" then replaces an inherited "Path". The same ordinal comparison gives the order of the
  // finished block.
  std::map<std::wstring, std::wstring, decltype([](const std::wstring& a, const std::wstring& b) {
             return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
           })>
      variables;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    std::wstring_view text(entry);
    // The search starts at 1 because Windows keeps entries whose name begins with an equals sign,
    // such as "=C:=C:\work"; the name there is "=C:".
    std::size_t equals = text.find(L'=', 1);
    variables[std::wstring(text.substr(0, equals))] =
        equals == std::wstring_view::npos ? L"" : std::wstring(text.substr(equals + 1));
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : options.env) {
    if (value) {
      variables[wide_from_utf8(name)] = wide_from_utf8(*value);
    } else {
      variables.erase(wide_from_utf8(name));
    }
  }
  std::wstring out;
  for (const auto& [name, value] : variables) out += name + L"=" + value + L'\0';
  // A second null after the last entry's own marks the end of the block.
  out += L'\0';
  return out;
}

// Reads until the pipe reports its end, which happens once every write handle is closed, the
// child's and this process's alike.
std::string drain(HANDLE pipe) {
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  CreatePipe(&in_read, &in_write, &inheritable, 0);
  CreatePipe(&out_read, &out_write, &inheritable, 0);
  CreatePipe(&err_read, &err_write, &inheritable, 0);
  // The pipes are created inheritable for the child's sake, and this takes the parent's ends out
  // again. Otherwise the child would inherit the write end of its own input and not see end of
  // file.
  for (HANDLE own : {in_write, out_read, err_read})
    SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);

  std::string command_line;
  for (const auto& argument : argv) {
    if (!command_line.empty()) command_line += ' ';
    command_line += quote_windows_argument(argument);
  }
  // CreateProcessW may write into the command line, so it gets a modifiable buffer of its own.
  std::wstring wide_command_line = wide_from_utf8(command_line);
  std::wstring program = program_path(argv.at(0));
  std::wstring environment = environment_block(options);
  std::wstring folder = options.cwd ? options.cwd->native() : std::wstring();

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  RunResult result;
  BOOL started = CreateProcessW(program.c_str(), wide_command_line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  // The child has its own copies by now. Keeping these open would leave drain() waiting after the
  // child has ended.
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  // A program that cannot be started is reported in err with exit_code still -1, not by an
  // exception.
  if (!started) {
    result.err = "could not start " + argv.at(0);
    for (HANDLE own : {in_write, out_read, err_read}) CloseHandle(own);
    return result;
  }
  // Input and error output have their own threads while this one drains standard output. Handling
  // them in turn could deadlock, with the child blocked on one full pipe and the test waiting on
  // another.
  std::thread input([&] {
    DWORD written = 0;
    if (!options.stdin_data.empty()) {
      WriteFile(in_write, options.stdin_data.data(), static_cast<DWORD>(options.stdin_data.size()),
                &written, nullptr);
    }
    CloseHandle(in_write);
  });
  std::thread errors([&] { result.err = drain(err_read); });
  result.out = drain(out_read);
  // Both threads use locals of this function, and one fills result.err, so they are joined before
  // the handles close and the result is returned.
  errors.join();
  input.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // Large codes turn negative in the cast: 0xC0000005 becomes -1073741819.
  result.exit_code = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

}  // namespace kavelo::test
