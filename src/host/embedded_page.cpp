#include "host/embedded_page.h"

#include <array>
#include <string>
#include <utility>

namespace kavelo::host {

namespace {

const EmbeddedFile* find_file(std::string_view name) {
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

// The first embedded file among the path and its fallbacks. index.html is always embedded (the
// build fails without it), so there is always an answer.
const EmbeddedFile& resolve(std::string_view request_path) {
  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  const std::string path(request_path);
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const EmbeddedFile* file = find_file(candidate)) return *file;
  }
  return *find_file("index.html");
}

bool is_page_document(std::string_view name) {
  return name.ends_with(".html") || name.ends_with(".htm");
}

// The media type that a file name's extension implies.
std::string_view media_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : types) {
    if (name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace

EmbeddedResponse serve_embedded(std::string_view request_path) {
  const EmbeddedFile& file = resolve(request_path);
  EmbeddedResponse response{decode_embedded(file), std::string(media_type_for(file.name)), {}};
  if (is_page_document(file.name)) {
    response.content_security_policy = std::string(embedded_content_policy());
  }
  return response;
}

}  // namespace kavelo::host
