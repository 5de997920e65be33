// The page files are stored Brotli-compressed (cmake/embed_page.cmake).
#include <brotli/decode.h>

#include "host/embedded_page.h"

namespace kavelo::host {

std::string decode_embedded(const EmbeddedFile& file) {
  std::string body(file.size, '\0');
  std::size_t size = body.size();
  const auto result = BrotliDecoderDecompress(file.stored.size(), file.stored.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(body.data()));
  // The data was made by the build from these very files; a failure means a broken program.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return {};
  return body;
}

}  // namespace kavelo::host
