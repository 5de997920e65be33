// The URL parser reads addresses from the page. On every input, alone and against a base, the
// written form of a parsed URL must read back to the same URL, and must be free of the characters
// that the parser strips or percent-encodes.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

void check(const kavelo::Result<kavelo::url::Url>& parsed) {
  if (!parsed) return;
  const std::string href = parsed->href();
  for (unsigned char c : href) {
    if (c < 0x20 || c >= 0x7F) std::abort();
  }
  const auto again = kavelo::url::parse(href);
  if (!again || again->href() != href || again->origin() != parsed->origin()) std::abort();
  // Every accessor is a piece of the written form.
  for (const std::string& part :
       std::initializer_list<std::string>{parsed->protocol(), parsed->host(), parsed->pathname(),
                                          parsed->search(), parsed->hash()}) {
    if (href.find(part) == std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto base = kavelo::url::parse("http://user:pass@example.com:8080/a/b/c?q=1#f");
  static const auto file_base = kavelo::url::parse("file:///C:/dir/file");
  check(kavelo::url::parse(text));
  check(kavelo::url::parse(text, &*base));
  check(kavelo::url::parse(text, &*file_base));
  return 0;
}
