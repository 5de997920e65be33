/*
 * Checks the window icon's pixels and the list of built-in shell operations that the host admits.
 * The icon is sampled at a few telling points instead of being compared with a stored image. The
 * allow list is tested with admitted names, refused names and near misses, then walked once for
 * its form and for duplicates.
 */
#include "host/app_identity.h"

#include <gtest/gtest.h>

#include <set>

#include "host/builtin_operations.h"

namespace kavelo::host {
namespace {

TEST(AppIdentity, WindowIconIsTheRedMarkOnATransparentGround) {
  const auto icon = window_icon_rgba();
  ASSERT_EQ(icon.size(), std::size_t(kWindowIconSize * kWindowIconSize * 4));
  // Pixels lie row by row, four bytes each in the order red, green, blue, alpha. With a side of
  // 32, pixel (16, 1) starts at byte (1 * 32 + 16) * 4 = 192.
  const auto pixel = [&](int x, int y) { return icon.subspan((y * kWindowIconSize + x) * 4, 4); };

  // Rounded corners: the outermost corner pixels are transparent.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y)[3], 0);
  // An edge pixel away from the corners is opaque red.
  const auto edge = pixel(16, 1);
  EXPECT_EQ(edge[3], 255);
  EXPECT_GT(edge[0], 200);
  EXPECT_LT(edge[1], 100);
  // The white letter stroke crosses the middle row.
  int white = 0;
  for (int x = 0; x < kWindowIconSize; ++x) {
    const auto p = pixel(x, 16);
    if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) ++white;
  }
  EXPECT_GT(white, 2);
}

TEST(AppIdentity, AllowListAdmitsOnlyTheListedShellOperations) {
  for (const char* allowed :
       {"event.listen", "event.unlisten", "app.version", "shell.open", "dialog.message",
        "dialog.open", "dialog.save", "window.inner_size"}) {
    EXPECT_TRUE(is_builtin_allowed(allowed)) << allowed;
  }
  // The last entries are near misses: a trailing space, a capital letter and a group without its
  // operation. They hold the match to the exact full name.
  for (const char* refused : {"window.close", "window.hide", "window.show", "window.set_size",
                              "window.create", "dialog.confirm", "dialog.ask", "updater.check",
                              "process.spawn", "", "event.listen ", "Event.listen", "event"}) {
    EXPECT_FALSE(is_builtin_allowed(refused)) << refused;
  }
  EXPECT_EQ(builtin_refusal_text("window.close"), "Command window.close not allowed by ACL");

  // Names are "group.operation" and listed once.
  std::set<std::string_view> seen;
  for (std::string_view name : builtin_allow_list()) {
    EXPECT_NE(name.find('.'), std::string_view::npos) << name;
    // insert() reports false in `second` when the name was already there.
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

}  // namespace
}  // namespace kavelo::host
