#pragma once
// Command lines for Windows programs, which receive one string and split it themselves.
#include <string>
#include <string_view>

namespace kavelo {

// The characters that make an argument need enclosing double quotes: the splitter's separators,
// and a double quote (escaping it would do too, but enclosing is the common form).
inline constexpr std::string_view kQuoteWhenSpaceTabNewlineOrQuote = " \t\n\v\"";

// One argument as the system's command-line splitter reads it back unchanged. It is enclosed in
// double quotes when it is empty or holds one of `quote_when`; a double quote inside is escaped,
// and the backslashes in front of a double quote (the closing one included) are doubled. Other
// backslashes stay single.
std::string quote_windows_argument(std::string_view argument,
                                   std::string_view quote_when = kQuoteWhenSpaceTabNewlineOrQuote);

}  // namespace kavelo
