#include <windows.h>
// windows.h first: the shell header relies on its types.
#include <shellapi.h>

#include "core/program_arguments.h"
#include "core/windows_text.h"

namespace kavelo {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return out;
  for (int i = 0; i < count; ++i) out.push_back(lossy_utf8_from_wide(arguments[i]));
  LocalFree(arguments);
  return out;
}

}  // namespace kavelo
