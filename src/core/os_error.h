#pragma once
// Descriptions of operating-system errors in the launcher's one convention: the system's message,
// then " (os error ", the code in decimal, ")". Example: "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace kavelo {

// The system's message for an error code of the platform (errno, or a Windows error code).
std::string describe_os_error(int code);
std::string describe(const std::error_code& error);
// The description of the calling thread's last error (errno, or GetLastError on Windows).
std::string describe_last_os_error();

// A message and its code in the convention above.
std::string os_error_text(const std::string& message, int code);

}  // namespace kavelo
