#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace kavelo::shell {
namespace {

constexpr std::string_view kOrigin = "kavelo://localhost";

TEST(Navigation, BridgedPagesStayOnTheEmbeddedOriginAndNoPageOpensABrowserWindow) {
  using enum NavigationVerdict;
  const struct {
    const char* target;
    bool new_window;
    bool user_gesture;
    bool bridged_window;
    NavigationVerdict verdict;
  } cases[] = {
      // The bridged window moves freely within the embedded origin.
      {"kavelo://localhost/index.html", false, false, true, kProceed},
      {"kavelo://localhost?x#y", false, true, true, kProceed},
      // Leaving it: a click goes to the default handler, anything else is refused.
      {"https://example.com/", false, true, true, kOpenWithDefault},
      {"https://example.com/", false, false, true, kRefuse},
      {"kavelo://localhost.example.com/", false, false, true, kRefuse},
      {"kavelo://localhost:8080/", false, true, true, kOpenWithDefault},
      // A window without the bridge (the dashboard) browses where its page goes.
      {"https://example.com/next", false, false, false, kProceed},
      // New browser windows: never, from any window or origin.
      {"kavelo://localhost/index.html", true, false, true, kRefuse},
      {"https://example.com/", true, true, false, kOpenWithDefault},
      {"https://example.com/", true, false, false, kRefuse},
  };
  for (const auto& c : cases) {
    const NavigationRequest request{.target = c.target,
                                    .new_window = c.new_window,
                                    .user_gesture = c.user_gesture,
                                    .bridged_window = c.bridged_window};
    EXPECT_EQ(navigation_verdict(request, kOrigin), c.verdict)
        << c.target << " new_window=" << c.new_window << " gesture=" << c.user_gesture
        << " bridged=" << c.bridged_window;
  }
}

}  // namespace
}  // namespace kavelo::shell
