#pragma once
// Writing a whole buffer to a file descriptor, however many writes it takes.
#include <string_view>

#include "core/result.h"

namespace kavelo {

// Writes every byte of `bytes`, repeating interrupted and partial writes. Fails with the system's
// description of the error; a write that takes nothing counts as an I/O error rather than looping.
Status write_all(int fd, std::string_view bytes);

#ifdef _WIN32
// The same for a Windows file handle (a HANDLE).
Status write_all_to_handle(void* handle, std::string_view bytes);
#endif

}  // namespace kavelo
