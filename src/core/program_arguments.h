#pragma once
// The running program's command-line arguments as UTF-8 text, the program path first.
#include <string>
#include <vector>

namespace kavelo {

// POSIX: argv as given. Windows: the process's UTF-16 command line split by the system's rules,
// since the narrow argv of the C runtime holds the ANSI code page and loses other characters.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace kavelo
