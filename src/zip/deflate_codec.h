#pragma once
// Deflate decoding and the CRC-32 of entry content, from the fastest library each platform's
// build has: ISA-L on Linux (about three times zlib's speed on text, and a carry-less-multiply
// CRC), zlib on Windows, whose cross build has no ISA-L.
#include <cstdint>
#include <memory>
#include <span>

#include "zip/zip_decoders.h"

namespace kavelo::zip {

// A raw Deflate stream (method 8) decoder.
std::unique_ptr<StreamDecoder> make_inflate_decoder();

// The ZIP CRC-32 of `bytes`, continuing from `crc` (0 for the first piece).
std::uint32_t update_crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace kavelo::zip
