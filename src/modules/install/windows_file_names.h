#pragma once
// Names that a file or folder cannot have on Windows, judged on every platform so that the rule
// is tested everywhere; the Windows module-folder writer refuses them.
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::modules {

// Why `component` (one plain name of an entry's path) cannot be written on Windows, or nothing
// when it can. Refused: the device names Windows reserves ("CON", "aux.js", "com1.txt",
// "NUL .txt": the part before the first dot, trailing spaces dropped, in any letter case), which
// would reach a device instead of a file, and a colon, which would write a hidden stream of
// another file.
std::optional<std::string> windows_name_problem(std::string_view component);

}  // namespace kavelo::modules
