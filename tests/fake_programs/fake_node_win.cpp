// A stand-in for the node interpreter in the Windows tests. It takes one argument, a script path,
// ignores the script and acts on files beside it:
//   report.txt  one variable name a line: prints "argc=N", "arg=<argument>", "cwd=<folder>", then
//               for each name "<name>=<value>" (or "<name> unset") and "<name> entries=<count>",
//               counting the environment entries whose name matches without regard to case;
//   stdout.bin, stderr.bin  copied byte for byte to standard output and standard error;
//   exit.txt    the exit code, a signed decimal number.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/windows_text.h"

namespace {

void write(HANDLE out, const std::string& bytes) {
  DWORD written = 0;
  for (std::size_t done = 0; done < bytes.size(); done += written) {
    if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return;
    }
  }
}

std::optional<std::string> read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string report(int argc, wchar_t** argv, const std::string& names) {
  using kavelo::lossy_utf8_from_wide;
  std::string out = "argc=" + std::to_string(argc) + "\n";
  if (argc > 1) out += "arg=" + lossy_utf8_from_wide(argv[1]) + "\n";
  out += "cwd=" + lossy_utf8_from_wide(std::filesystem::current_path().native()) + "\n";
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    start = end + 1;
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (name.empty()) continue;
    std::wstring wide_name = kavelo::wide_from_utf8(name);
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value, 32768);
    out += length ? name + "=" + lossy_utf8_from_wide(std::wstring_view(value, length)) + "\n"
                  : name + " unset\n";
    int entries = 0;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      std::wstring_view text(entry);
      std::wstring_view entry_name = text.substr(0, text.find(L'=', 1));
      if (CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()),
                               wide_name.data(), static_cast<int>(wide_name.size()),
                               TRUE) == CSTR_EQUAL) {
        ++entries;
      }
    }
    FreeEnvironmentStringsW(block);
    out += name + " entries=" + std::to_string(entries) + "\n";
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 120;
  std::filesystem::path folder = std::filesystem::path(argv[1]).parent_path();
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (auto names = read(folder / L"report.txt")) write(out, report(argc, argv, *names));
  if (auto bytes = read(folder / L"stdout.bin")) write(out, *bytes);
  if (auto bytes = read(folder / L"stderr.bin")) write(err, *bytes);
  if (auto code = read(folder / L"exit.txt")) {
    ExitProcess(static_cast<UINT>(static_cast<std::int32_t>(std::stol(*code))));
  }
  return 0;
}
