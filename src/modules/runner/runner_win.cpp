// Starting a worker on Windows: CreateProcessW without a console window, the null device as input
// and two anonymous pipes for its output, inheriting exactly those three handles; its companion
// threads read the pipes and wait on the process handle.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/os_error.h"
#include "core/scoped_file.h"
#include "core/windows_text.h"
#include "modules/runner/worker_launch.h"
#include "modules/runner/worker_threads.h"

namespace kavelo::modules {

const NameMatch kVariableNameMatch = NameMatch::kIgnoreCase;
const PathStyle kPathStyle = PathStyle::kWindows;
const std::string_view kInterpreterFile = "node.exe";

namespace {

// A roomier pipe lets a chatty worker run on while its reader is busy sending.
constexpr DWORD kPipeCapacity = 1 << 20;

struct Pipe {
  ScopedFile read_end;
  ScopedFile write_end;  // inheritable: it becomes the worker's output
};

Result<Pipe> make_pipe() {
  // Made without inheritance, then only the worker's end is marked inheritable; the explicit
  // handle list below keeps it from reaching any other child.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, kPipeCapacity)) {
    return fail(spawn_error(describe_last_os_error()));
  }
  Pipe pipe{ScopedFile(read_end), ScopedFile(write_end)};
  if (!SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return fail(spawn_error(describe_last_os_error()));
  }
  return pipe;
}

Result<ScopedFile> open_null_input() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(spawn_error(describe_last_os_error()));
  return ScopedFile(handle);
}

// The environment block: "NAME=value" entries, each NUL-terminated, and one more NUL. The system
// expects the entries sorted by name without regard to case.
std::wstring environment_block(const std::vector<std::string>& environment) {
  std::vector<std::wstring> entries;
  entries.reserve(environment.size());
  for (const auto& entry : environment) entries.push_back(wide_from_utf8(entry));
  auto name_of = [](const std::wstring& entry) {
    return std::wstring_view(entry).substr(0, entry.find(L'=', 1));
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    auto name_a = name_of(a);
    auto name_b = name_of(b);
    return CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';  // an empty block still needs its two NULs
  block += L'\0';
  return block;
}

// The explicit list of handles the worker inherits, so that no other inheritable handle of the
// launcher (such as another worker's pipe, made at the same moment on another thread) leaks into
// it.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = GetLastError();
      return;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = GetLastError();
    }
  }
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  DWORD error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

struct Started {
  ScopedFile process;
  std::uint32_t process_id;
};

Result<Started> create_process(const LaunchPlan& plan, HANDLE input, HANDLE output,
                               HANDLE error_output) {
  InheritedHandles inherited({input, output, error_output});
  if (inherited.error() != ERROR_SUCCESS) {
    return fail(spawn_error(describe_os_error(static_cast<int>(inherited.error()))));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error_output;
  startup.lpAttributeList = inherited.list();

  std::wstring command_line =
      wide_from_utf8(windows_command_line(lossy_utf8_from_wide(plan.entry.native())));
  std::wstring environment = environment_block(plan.environment);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(plan.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      environment.data(), plan.folder.c_str(), &startup.StartupInfo, &process)) {
    return fail(spawn_error(describe_last_os_error()));
  }
  CloseHandle(process.hThread);
  ScopedFile handle(process.hProcess);
  return Started{std::move(handle), static_cast<std::uint32_t>(GetProcessId(process.hProcess))};
}

std::ptrdiff_t read_piece(HANDLE pipe, char* buffer, std::size_t size) {
  DWORD got = 0;
  if (ReadFile(pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) return got;
  // Every holder of the write end has closed it: the end of the data.
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return -1;
}

std::optional<std::int32_t> wait_for_exit(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::nullopt;
  // Codes of 2^31 and above (an access violation is 0xC0000005) read as negative numbers.
  return static_cast<std::int32_t>(code);
}

std::function<void()> reader(ScopedFile& pipe, const std::string& id, std::string_view stream,
                             EventSink& events) {
  return [pipe = pipe.get(), id, stream, &events] {
    relay_output([pipe](char* buffer, std::size_t size) { return read_piece(pipe, buffer, size); },
                 id, stream, events);
    CloseHandle(pipe);
  };
}

// A companion thread could not be created after the worker started: the worker is stopped, as
// nobody would read its output or report its end, and the caller learns of the failure.
Result<std::uint32_t> abandon(HANDLE process) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  return fail(spawn_error("failed to spawn thread"));
}

}  // namespace

std::vector<std::string> launcher_environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    out.push_back(lossy_utf8_from_wide(entry));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::vector<std::string> system_folders() {
  std::vector<std::string> out;
  for (auto folder_of : {GetSystemDirectoryW, GetWindowsDirectoryW}) {
    wchar_t buffer[MAX_PATH + 1];
    UINT length = folder_of(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) continue;
    if (auto folder = utf8_from_wide(std::wstring_view(buffer, length))) out.push_back(*folder);
  }
  return out;
}

bool is_program_file(const std::filesystem::path& path) {
  // Any entry of that name counts; whether it can run is for the start to tell.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::uint32_t> start_worker(const LaunchPlan& plan, const std::string& id,
                                   EventSink& events) {
  auto input = open_null_input();
  if (!input) return fail(input.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto started = create_process(plan, input->get(), out->write_end.get(), err->write_end.get());
  if (!started) return fail(started.error());
  // Only the worker holds the write ends now, so the readers see the end of data when it is done.
  input->reset();
  out->write_end.reset();
  err->write_end.reset();

  HANDLE process = started->process.get();
  if (!start_companion_thread(reader(out->read_end, id, kStdoutStream, events))) {
    return abandon(process);
  }
  out->read_end.release();  // closed by its reader
  if (!start_companion_thread(reader(err->read_end, id, kStderrStream, events))) {
    return abandon(process);
  }
  err->read_end.release();
  if (!start_companion_thread([process, id, &events] {
        report_exit(wait_for_exit(process), id, events);
        CloseHandle(process);
      })) {
    return abandon(process);
  }
  started->process.release();  // closed by the exit watcher
  return started->process_id;
}

}  // namespace kavelo::modules
