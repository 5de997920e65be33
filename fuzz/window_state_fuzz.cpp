// The window-state reader takes whatever is in the file; the writer must produce text that the
// reader gives back unchanged. Both properties are checked on every input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/window_state.h"

namespace {

bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(double)) == 0);
}

void check_round_trip(const kavelo::host::WindowState& state) {
  const auto back = kavelo::host::decode_window_state(kavelo::host::encode_window_state(state));
  const bool readable = std::isfinite(state.w) && std::isfinite(state.h) &&
                        state.w >= kavelo::host::kMinStoredWidth &&
                        state.h >= kavelo::host::kMinStoredHeight;
  if (back.has_value() != readable) std::abort();
  if (!back) return;
  const auto finite = [](std::optional<double> v) {
    return v && std::isfinite(*v) ? v : std::nullopt;
  };
  if (!same(back->w, state.w) || !same(back->h, state.h) || !same(back->x, finite(state.x)) ||
      !same(back->y, finite(state.y))) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto state = kavelo::host::decode_window_state(text)) {
    if (state->w < kavelo::host::kMinStoredWidth || state->h < kavelo::host::kMinStoredHeight) {
      std::abort();
    }
    check_round_trip(*state);
  }
  // The same bytes as four raw doubles, to reach values that no JSON text spells.
  if (size >= 4 * sizeof(double)) {
    double v[4];
    std::memcpy(v, data, sizeof v);
    check_round_trip({v[0], v[1], v[2], v[3]});
  }
  return 0;
}
