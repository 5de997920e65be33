#pragma once
// What the launcher knows about itself, built into the program: its identity, where its page is
// served, the main window's settings, the tray's texts and the window icon. Nothing here is read
// at run time.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/external_names.h"
#include "kavelo/build_settings.h"

namespace kavelo::host {

inline constexpr std::string_view kProductName = "kavelo";
inline constexpr std::string_view kIdentifier = "com.kavelo.app";

// The page is served from the launcher's own private scheme; the main window's address is the
// origin with "index.html".
inline constexpr std::string_view kPageScheme = external_names::kPageScheme;
inline constexpr std::string_view kPageOrigin = external_names::kPageOrigin;
inline constexpr std::string_view kPageUrl = "kavelo://localhost/index.html";
static_assert(kPageUrl.starts_with(kPageOrigin));

inline constexpr std::string_view kMainWindowLabel = external_names::kMainWindowLabel;

// The main window is the only window created from these settings. It starts hidden and is shown
// once its saved geometry has been applied, so it never appears at the default size first.
struct MainWindowSettings {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width;  // inner size at creation, logical pixels
  int height;
  int min_width;  // minimum inner size, logical pixels
  int min_height;
  bool visible_at_creation;
};

inline constexpr MainWindowSettings kMainWindow{
    .label = kMainWindowLabel,
    .page = "index.html",
    .title = "카벨로",
    .width = 1040,
    .height = 720,
    .min_width = 760,
    .min_height = 520,
    .visible_at_creation = false,
};

inline constexpr std::string_view kTrayTooltip = "Lumadeck";

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayQuitId = "quit";
// The tray menu, in display order.
inline constexpr std::array<TrayMenuItem, 2> kTrayMenu{{
    {kTrayShowId, "열기"},
    {kTrayQuitId, "종료"},
}};

// The window icon (also the tray icon): 32 by 32 pixels, rows top to bottom, 4 bytes per pixel in
// the order red, green, blue, alpha (not premultiplied).
inline constexpr int kWindowIconSize = 32;
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace kavelo::host
