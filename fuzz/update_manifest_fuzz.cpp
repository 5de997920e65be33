// The update manifest and version readers on arbitrary bytes: no crash, and every version that
// reads back writes out in a form that reads back the same.
#include <cstdint>
#include <string_view>

#include "update/manifest.h"
#include "update/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelo::update;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto release = parse_manifest(input, kLinuxPlatformKeys); release) {
    if (release->url.empty()) __builtin_trap();
  }

  if (auto version = parse_version(input); version) {
    auto again = parse_version(version->text());
    if (!again || again->text() != version->text()) __builtin_trap();
    if (compare_precedence(*version, *again) != 0) __builtin_trap();
  }
  return 0;
}
