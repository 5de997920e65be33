// The cross build has no Brotli (Debian ships none for mingw-w64), so the page files are stored as
// they are; they are small (about 40 KB in all, of which the PNG does not compress anyway).
#include "host/embedded_page.h"

namespace kavelo::host {

std::string decode_embedded(const EmbeddedFile& file) {
  if (file.stored.size() != file.size) return {};
  return std::string(reinterpret_cast<const char*>(file.stored.data()), file.stored.size());
}

}  // namespace kavelo::host
