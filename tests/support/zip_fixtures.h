#pragma once
// Making ZIP archives for tests: with the archivers a module author would use (Info-ZIP zip,
// 7-Zip, Python's zipfile), and with a small writer of our own for what those do not offer
// (Zstandard and XZ entries, damaged records, names no archiver writes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavelo::test {

struct ZipFixtureEntry {
  std::string name{};     // stored as these bytes
  std::string content{};  // the uncompressed content
  // 0 (stored), 8 (Deflate), 93 (Zstandard) and 95 (XZ) are compressed here; for any other
  // method `raw` must hold the stored data.
  std::uint16_t method = 0;
  std::optional<std::string> raw{};    // stored data as it is, instead of compressing `content`
  std::uint16_t flags = 0;             // general-purpose flags: bit 0 encrypted, bit 11 UTF-8
  std::optional<std::uint32_t> crc{};  // recorded CRC-32 instead of the true one
  std::optional<std::uint32_t> size{};       // recorded content size instead of that of `content`
  std::optional<std::string> local_name{};  // the local header's name, where it is not `name`
  std::string local_extra{};                // the extra-field area of the local header
  std::string central_extra{};              // and that of the central record
};

// A Deflate entry of `mebibytes` MiB of zero bytes, compressed about a thousand to one, made
// without ever holding its content: a compression bomb.
ZipFixtureEntry deflated_zeros(std::string name, std::uint32_t mebibytes);

// The bytes of a single-disk archive holding the entries in this order, ending in `comment`.
std::string zip_archive(const std::vector<ZipFixtureEntry>& entries,
                        const std::string& comment = "");

// An Info-ZIP Unicode Path extra record giving the UTF-8 `name` of a header that stores
// `stored_name` (the record names the stored name by its CRC-32).
std::string unicode_path_extra(const std::string& stored_name, const std::string& name);

// Runs an archiver (or python3) in `cwd`; a failure to run it fails the calling test.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// The python3 interpreter to run.
std::string python_command();

// Runs a python3 script in `cwd`.
void run_python(const std::string& script, const std::filesystem::path& cwd);

// Content that compresses well, of about `size` bytes, different for each `seed`.
std::string text_content(std::size_t size, unsigned seed = 1);
// Content that does not compress.
std::string random_content(std::size_t size, unsigned seed = 1);

}  // namespace kavelo::test
