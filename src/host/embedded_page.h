#pragma once
// The page files built into the launcher (stored compressed) and how a request for one is
// answered: lookup with fallbacks, decompression, media type, and the content policy on page
// documents.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace kavelo::host {

// A served page file; its content policy is present on HTML documents only.
using EmbeddedResponse = shell::PageResource;

// Answers a request path ("/", "/index.html", "/app.js", ...). The first embedded file among
// path, path + ".html", path + "/index.html" and "index.html" is served, so a path that names no
// embedded file gets the page document.
EmbeddedResponse serve_embedded(std::string_view request_path);

// One embedded file as stored in the program: Brotli-compressed where the build has Brotli (Linux),
// as it is where it has not (the Windows cross build; embedded_page_codec_*.cpp).
struct EmbeddedFile {
  std::string_view name;  // relative to the page root: "index.html", "app.js", ...
  std::span<const std::uint8_t> stored;
  std::size_t size;  // size in bytes as served
};

// The file's bytes as served. Empty only for a broken program (the data was made by the build).
std::string decode_embedded(const EmbeddedFile& file);

// Produced at build time from the page folder.
std::span<const EmbeddedFile> embedded_files();
// The hash source of app.js as it is embedded: 'sha256-' + Base64 digest + closing quote.
std::string_view embedded_script_hash_source();
// The content policy of page documents (ui/content-policy.txt with that hash source in it).
std::string_view embedded_content_policy();

}  // namespace kavelo::host
