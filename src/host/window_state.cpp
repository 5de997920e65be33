#include "host/window_state.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/external_names.h"
#include "core/json.h"
#include "core/system_paths.h"
#include "core/utf8.h"

namespace kavelo::host {

namespace fs = std::filesystem;

namespace {

// A double as the shortest decimal that reads back as the same value. Whole numbers keep a ".0"
// so that the value stays a floating-point number for any reader; magnitudes from 1e-5 up to
// 1e16 are written without an exponent, others as digits, "e" and the exponent ("1e16",
// "1.5e-7").
std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";

  // The shortest round-trip digits and their exponent, from the scientific form "-d.ddde+XX".
  char scientific[64];
  const auto end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                 std::chars_format::scientific)
                       .ptr;
  const std::string_view text(scientific, end);
  const std::size_t e = text.find('e');
  std::string out;
  std::size_t start = 0;
  if (text[0] == '-') {
    out += '-';
    start = 1;
  }
  std::string digits;
  for (char c : text.substr(start, e - start)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e + 1);
  std::from_chars(exponent_text.data() + (exponent_text[0] == '+'),
                  exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::optional<double> number_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

}  // namespace

std::optional<fs::path> window_state_path(std::string_view label) {
  const auto base = local_data_folder();
  if (!base) return std::nullopt;
  const fs::path folder = *base / external_names::kWindowStateFolder;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder / (std::string(label) + std::string(external_names::kWindowStateFileSuffix));
}

std::optional<WindowState> decode_window_state(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // a parse error gives a discarded value
  const auto w = number_member(value, "w");
  const auto h = number_member(value, "h");
  if (!w || !h || *w < kMinStoredWidth || *h < kMinStoredHeight) return std::nullopt;
  return WindowState{*w, *h, number_member(value, "x"), number_member(value, "y")};
}

std::string encode_window_state(const WindowState& state) {
  std::string out = "{\"h\":" + format_double(state.h) + ",\"w\":" + format_double(state.w);
  if (state.x) out += ",\"x\":" + format_double(*state.x);
  if (state.y) out += ",\"y\":" + format_double(*state.y);
  return out + "}";
}

std::optional<WindowState> load_window_state(std::string_view label) {
  const auto path = window_state_path(label);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return decode_window_state(text);
}

void save_window_state(std::string_view label, const WindowState& state) {
  const auto path = window_state_path(label);
  if (!path) return;
  // Written in place: should the write fail half-way, the damaged file reads as absent and the
  // next close of the window writes it afresh.
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << encode_window_state(state);
}

}  // namespace kavelo::host
