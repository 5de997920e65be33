#pragma once
// The window-state store: one small JSON file per window label holding the window's inner size
// and outer position in logical units, so that windows come back where the user left them.
//
// Reading and writing are best effort: a missing, unreadable or damaged file counts as absent, and
// a failed write is ignored. Writes happen on the UI thread only; reads may come from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::host {

struct WindowState {
  double w;
  double h;
  std::optional<double> x;
  std::optional<double> y;

  // A stored position is applied only when both coordinates are there.
  bool has_position() const { return x.has_value() && y.has_value(); }
};

// The smallest stored size that is restored; a smaller record is ignored, position included.
inline constexpr double kMinStoredWidth = 400;
inline constexpr double kMinStoredHeight = 300;

// The file for a label: <local data folder>/kavelo/<label>-window.json. The folder is created
// (with parents) on every computation, a failure ignored; std::nullopt when there is no path.
std::optional<std::filesystem::path> window_state_path(std::string_view label);

// Reads a record: w and h numbers of at least 400 by 300, else std::nullopt; x and y each taken
// where present and numeric (a lone coordinate is kept but has_position() is false).
std::optional<WindowState> decode_window_state(std::string_view text);

// The written form: compact JSON, members h, w, x, y (x and y each only when the state has it),
// every value the shortest text that reads back as the same double, ".0" on whole numbers, null
// for a value that is not finite. No trailing newline.
std::string encode_window_state(const WindowState& state);

std::optional<WindowState> load_window_state(std::string_view label);

// Creates or truncates the label's file and writes the record; failures are ignored.
void save_window_state(std::string_view label, const WindowState& state);

}  // namespace kavelo::host
