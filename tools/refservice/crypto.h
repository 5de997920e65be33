#pragma once
// The few cryptographic helpers of the reference service, on OpenSSL.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::refservice {

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Lowercase hexadecimal SHA-256 of a file's content, streamed; nothing when it cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

// `byte_count` bytes from the system's random source, as lowercase hexadecimal.
std::string random_hex(std::size_t byte_count);

// A slow salted password hash (PBKDF2-HMAC-SHA256) as lowercase hexadecimal.
std::string password_hash(std::string_view password, std::string_view salt_hex,
                          std::uint32_t iterations);

// Compares two texts in time independent of where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace kavelo::refservice
