#pragma once
// Logical and physical window geometry where each monitor has a scale of its own (Windows'
// per-monitor DPI): a window's scale is its monitor's DPI over 96, and a window that moves to a
// monitor of another scale keeps its size in logical units.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shell/shell.h"

namespace kavelo::shell {

inline constexpr unsigned kDefaultDpi = 96;

inline double scale_for_dpi(unsigned dpi) {
  return dpi == 0 ? 1.0 : static_cast<double>(dpi) / kDefaultDpi;
}

// Logical units to device pixels, rounded to the nearest pixel.
inline std::int64_t to_physical(double logical, double scale) {
  return std::llround(logical * scale);
}

inline PhysicalSize to_physical(LogicalSize size, double scale) {
  return {std::max<std::int64_t>(1, to_physical(size.width, scale)),
          std::max<std::int64_t>(1, to_physical(size.height, scale))};
}

// The inner size in device pixels that keeps `client`'s logical size when the scale changes.
inline PhysicalSize rescaled(PhysicalSize client, double old_scale, double new_scale) {
  return to_physical(LogicalSize{static_cast<double>(client.width) / old_scale,
                                 static_cast<double>(client.height) / old_scale},
                     new_scale);
}

}  // namespace kavelo::shell
