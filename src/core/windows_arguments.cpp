#include "core/windows_arguments.h"

namespace kavelo {

std::string quote_windows_argument(std::string_view argument, std::string_view quote_when) {
  const bool quoted =
      argument.empty() || argument.find_first_of(quote_when) != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quoted) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a double quote: there they are doubled, and
    // one more escapes the quote itself.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(quoted ? backslashes * 2 : backslashes, '\\');
  if (quoted) out += '"';
  return out;
}

}  // namespace kavelo
