#pragma once
// Rules of the token store that hold on every platform: the entry's names, the size limit of the
// stored secret, and the error texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/external_names.h"

namespace kavelo::credentials {

// The entry's names, shared with other programs (core/external_names.h).
inline constexpr std::string_view kServiceName = external_names::kCredentialService;
inline constexpr std::string_view kUserName = external_names::kCredentialUser;
// The credential store's blob limit: 2,560 bytes, so 1,280 UTF-16 code units.
inline constexpr std::size_t kMaxSecretBytes = 2560;

inline constexpr std::string_view kNotUtf8Text = "Data is not UTF-8 encoded";
inline constexpr std::string_view kUnreachablePrefix = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kFailurePrefix = "Platform secure storage failure: ";

// The number of UTF-16 code units of a UTF-8 text (a character outside the Basic Multilingual
// Plane takes two).
std::size_t utf16_length(std::string_view utf8);

// The refusal of a token whose UTF-16 form exceeds the limit, or std::nullopt when it fits.
std::optional<std::string> too_long_error(std::string_view token);

// The error text for a failed Credential Manager call with the given system error code, or
// std::nullopt for "no entry" (ERROR_NOT_FOUND), which callers treat as an empty store.
std::optional<std::string> windows_credential_error(std::uint32_t code);

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(void* data, std::size_t size);
inline void wipe(std::string& text) {
  wipe(text.data(), text.size());
}

}  // namespace kavelo::credentials
