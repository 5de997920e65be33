#pragma once
// Every fallible operation of the host answers a Result: the value, or the exact text that the
// page shows for the failure.
#include <expected>
#include <string>

namespace kavelo {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace kavelo
