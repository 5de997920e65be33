#pragma once
// Every fallible operation of the host answers a Result: the value, or the exact text that the
// page shows for the failure.
#include <expected>
#include <optional>
#include <string>

namespace kavelo {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// The error of the first failed result, taken in argument order; none when every one holds a
// value. For values read independently of each other, where the first bad one decides the error.
template <class... Results>
std::optional<std::string> first_error(const Results&... results) {
  std::optional<std::string> error;
  (void)((results ? false : (error = results.error(), true)) || ...);
  return error;
}

}  // namespace kavelo
