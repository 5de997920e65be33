// Build-time generator for the files that the launcher carries inside its program.
//
//   embed_page_tool page [--stored] OUT.cpp SERVICE_URL PAGE_DIR POLICY_FILE NAME...
//     Writes the page files as Brotli-compressed byte arrays (with --stored, as they are, for a
//     program built without Brotli), with the script hash of app.js taken over the exact bytes
//     that are embedded. app.js receives the build's service address in its one
//     `const DEFAULT_API_URL = "...";` line first. The content policy is read from POLICY_FILE
//     (one directive per line, "#" comments) with that hash in place of {script-hash}.
//   embed_page_tool icon OUT.cpp
//     Draws the 32 by 32 window icon (the product mark) and writes it as raw RGBA pixels.
//   embed_page_tool icon-group OUT.ico PNG...
//     Writes a Windows icon file holding the PNG images as they are, one entry each (square
//     images of at most 256 pixels).
//
// Any problem ends the tool with a message on standard error and status 1, which fails the build.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "embed_page_tool: %s\n", message.c_str());
  std::exit(1);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes only when the content differs, so an unchanged result does not recompile the library.
void write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) == content) return;
  }
  fs::create_directories(path.parent_path(), ec);
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) die("cannot write " + temporary.string());
  }
  fs::rename(temporary, path, ec);
  if (ec) die("cannot write " + path.string() + ": " + ec.message());
}

// A JavaScript string literal holding the text (JSON escaping, which JavaScript accepts).
std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Puts the service address into the script's one default-address line.
std::string with_service_url(const std::string& script, std::string_view service_url) {
  static const std::regex line(R"(^const DEFAULT_API_URL = "[^"\\\r\n]*";\r?$)",
                               std::regex::multiline);
  const auto first = std::sregex_iterator(script.begin(), script.end(), line);
  const auto count = std::distance(first, std::sregex_iterator());
  if (count != 1) {
    die("app.js must hold exactly one line `const DEFAULT_API_URL = \"...\";` to receive the "
        "service address; found " +
        std::to_string(count));
  }
  const std::smatch& match = *first;
  std::string line_text = "const DEFAULT_API_URL = " + js_string_literal(service_url) + ";";
  if (match.str().ends_with('\r')) line_text += '\r';
  std::string result = script;
  result.replace(static_cast<std::size_t>(match.position()),
                 static_cast<std::size_t>(match.length()), line_text);
  return result;
}

std::string sha256_base64(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), digest.data(), digest.size());
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

bool is_text(std::string_view name) {
  for (std::string_view extension : {".html", ".js", ".svg", ".css", ".json", ".txt"}) {
    if (name.ends_with(extension)) return true;
  }
  return false;
}

std::vector<std::uint8_t> brotli(std::string_view bytes, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(
          BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
          bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data())) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

void append_bytes(std::ostringstream& out, std::string_view array_name,
                  std::span<const std::uint8_t> bytes) {
  out << "alignas(4) constexpr std::uint8_t " << array_name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << "\n};\n";
}

// The policy file's directives joined with "; ", with `hash_source` in place of {script-hash}.
std::string content_policy(const fs::path& policy_file, std::string_view hash_source) {
  std::istringstream lines(read_whole(policy_file));
  std::string policy;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    if (!policy.empty()) policy += "; ";
    policy += line;
  }
  constexpr std::string_view kPlaceholder = "{script-hash}";
  const std::size_t at = policy.find(kPlaceholder);
  if (at == std::string::npos) die("the content policy has no {script-hash}");
  policy.replace(at, kPlaceholder.size(), hash_source);
  if (policy.find_first_of("\\\"") != std::string::npos) die("the content policy holds \\ or \"");
  return policy;
}

int generate_page(const fs::path& output, bool stored, std::string_view service_url,
                  const fs::path& page_dir, const fs::path& policy_file,
                  const std::vector<std::string>& names) {
  std::ostringstream code;
  code << "// Generated at build time from the page folder; not edited by hand.\n"
          "#include <cstdint>\n\n"
          "#include \"host/embedded_page.h\"\n\n"
          "namespace kavelo::host {\n"
          "namespace {\n\n";
  std::string hash_source;
  bool has_index = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string bytes = read_whole(page_dir / names[i]);
    if (names[i] == "app.js") {
      bytes = with_service_url(bytes, service_url);
      hash_source = "'sha256-" + sha256_base64(bytes) + "'";
    }
    has_index = has_index || names[i] == "index.html";
    const std::vector<std::uint8_t> as_stored =
        stored ? std::vector<std::uint8_t>(bytes.begin(), bytes.end())
               : brotli(bytes, is_text(names[i]));
    append_bytes(code, "file" + std::to_string(i), as_stored);
    code << "constexpr std::size_t file" << i << "_size = " << bytes.size() << ";\n\n";
  }
  if (!has_index) die("the page files must include index.html");
  if (hash_source.empty()) die("the page files must include app.js");

  code << "constexpr EmbeddedFile files[] = {\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    code << "    {\"" << names[i] << "\", file" << i << ", file" << i << "_size},\n";
  }
  code << "};\n\n"
          "}  // namespace\n\n"
          "std::span<const EmbeddedFile> embedded_files() { return files; }\n\n"
          "std::string_view embedded_script_hash_source() { return \""
       << hash_source
       << "\"; }\n\n"
          "std::string_view embedded_content_policy() { return \""
       << content_policy(policy_file, hash_source)
       << "\"; }\n\n"
          "}  // namespace kavelo::host\n";
  write_if_changed(output, code.str());
  return 0;
}

// --- The window icon: the product mark (a red rounded square with a white stroked letter and a
// dot) drawn with signed distances and supersampled for smooth edges.

struct Point {
  double x;
  double y;
};

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t =
      std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Negative inside the rounded square of the given corner radius.
double rounded_square_distance(Point p, double left, double top, double side, double radius) {
  const double half = side / 2;
  const double qx = std::abs(p.x - (left + half)) - (half - radius);
  const double qy = std::abs(p.y - (top + half)) - (half - radius);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) -
         radius;
}

struct Colour {
  double r, g, b;
};

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

int generate_icon(const fs::path& output) {
  constexpr int size = 32;
  constexpr int samples = 8;  // per axis and pixel
  // The mark is drawn on a 90-unit square and scaled to the icon.
  constexpr double unit = 90.0 / size;
  constexpr double stroke_half_width = 3.5;
  const Colour top_left{0xf4, 0x3f, 0x5e};
  const Colour bottom_right{0xdc, 0x26, 0x26};
  const std::array<std::array<Point, 2>, 3> strokes{{
      {{{28, 25.5}, {28, 64.5}}},
      {{{59, 25.5}, {36, 45}}},
      {{{36, 45}, {59, 64.5}}},
  }};
  const Point dot{65, 45};
  constexpr double dot_radius = 4;

  std::vector<std::uint8_t> pixels;
  pixels.reserve(size * size * 4);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      double alpha = 0, r = 0, g = 0, b = 0;  // premultiplied sums
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const Point p{(column + (sx + 0.5) / samples) * unit,
                        (row + (sy + 0.5) / samples) * unit};
          if (rounded_square_distance(p, 0, 0, 90, 22) > 0) continue;
          bool white = std::hypot(p.x - dot.x, p.y - dot.y) <= dot_radius;
          for (const auto& s : strokes) {
            white = white || distance_to_segment(p, s[0], s[1]) <= stroke_half_width;
          }
          const Colour c =
              white ? Colour{255, 255, 255} : mix(top_left, bottom_right, (p.x + p.y) / 180);
          alpha += 1;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      const auto channel = [&](double premultiplied) {
        return static_cast<std::uint8_t>(alpha > 0 ? std::lround(premultiplied / alpha) : 0);
      };
      pixels.push_back(channel(r));
      pixels.push_back(channel(g));
      pixels.push_back(channel(b));
      pixels.push_back(static_cast<std::uint8_t>(std::lround(255 * alpha / (samples * samples))));
    }
  }

  std::ostringstream code;
  code << "// Generated at build time: the window icon as raw RGBA pixels; not edited by hand.\n"
          "#include <cstdint>\n\n"
          "#include \"host/app_identity.h\"\n\n"
          "namespace kavelo::host {\n"
          "namespace {\n\n";
  append_bytes(code, "pixels", pixels);
  code << "static_assert(sizeof pixels == kWindowIconSize * kWindowIconSize * 4);\n\n"
          "}  // namespace\n\n"
          "std::span<const std::uint8_t> window_icon_rgba() { return pixels; }\n\n"
          "}  // namespace kavelo::host\n";
  write_if_changed(output, code.str());
  return 0;
}

// --- The icon group of the Windows program: an ICO file whose entries are PNG images.

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

int generate_icon_group(const fs::path& output, const std::vector<std::string>& pngs) {
  std::vector<std::string> images;
  for (const auto& png : pngs) images.push_back(read_whole(png));
  std::string ico;
  put_le(ico, 0, 2);  // reserved
  put_le(ico, 1, 2);  // an icon
  put_le(ico, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string& image = images[i];
    if (image.size() < 24 || image.compare(1, 3, "PNG") != 0 || image.compare(12, 4, "IHDR") != 0) {
      die(pngs[i] + " is not a PNG image");
    }
    const std::uint32_t width = big_endian_32(image, 16);
    const std::uint32_t height = big_endian_32(image, 20);
    if (width != height || width == 0 || width > 256) die(pngs[i] + " is not a square of 1 to 256");
    put_le(ico, width == 256 ? 0 : width, 1);  // 0 stands for 256
    put_le(ico, height == 256 ? 0 : height, 1);
    put_le(ico, 0, 1);   // no palette
    put_le(ico, 0, 1);   // reserved
    put_le(ico, 1, 2);   // planes
    put_le(ico, 32, 2);  // bits per pixel
    put_le(ico, static_cast<std::uint32_t>(image.size()), 4);
    put_le(ico, offset, 4);
    offset += static_cast<std::uint32_t>(image.size());
  }
  for (const auto& image : images) ico += image;
  write_if_changed(output, ico);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 6 && args[0] == "page") {
    const bool stored = args[1] == "--stored";
    const std::size_t first = stored ? 2 : 1;
    if (args.size() >= first + 5) {
      return generate_page(args[first], stored, args[first + 1], args[first + 2], args[first + 3],
                           {args.begin() + static_cast<std::ptrdiff_t>(first) + 4, args.end()});
    }
  }
  if (args.size() == 2 && args[0] == "icon") return generate_icon(args[1]);
  if (args.size() >= 3 && args[0] == "icon-group") {
    return generate_icon_group(args[1], {args.begin() + 2, args.end()});
  }
  std::fputs(
      "usage: embed_page_tool page [--stored] OUT.cpp SERVICE_URL PAGE_DIR POLICY_FILE NAME...\n"
      "       embed_page_tool icon OUT.cpp\n"
      "       embed_page_tool icon-group OUT.ico PNG...\n",
      stderr);
  return 2;
}
