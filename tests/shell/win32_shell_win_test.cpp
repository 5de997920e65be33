// The Win32 shell's windows, tray and loop for real under Wine, without web views (no WebView2
// runtime runs here), driven through their window messages as the system would send them.
// scripts/test-windows runs the prefix at 144 DPI, a scale of 1.5.
#include "shell/win32_shell_win.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "dashboard/dashboard_window.h"
#include "host/app_identity.h"
#include "host/startup.h"
#include "host/window_lifecycle.h"
#include "host/window_state.h"

namespace kavelo::shell {
namespace {

using namespace std::chrono_literals;

ShellConfig test_config() {
  return ShellConfig{
      .program_name = "kavelo-test",
      .application_id = "com.kavelo.test",
      .page_scheme = "kavelo",
      .page_origin = "kavelo://localhost",
      .serve_page = nullptr,
      .window_icon = {host::window_icon_rgba(), host::kWindowIconSize, host::kWindowIconSize},
      .dialog_owner_label = "main",
  };
}

// Waits (a short while at most) until `ready` holds; for the few things another thread shows.
template <class Ready>
bool soon(Ready ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class WindowsShell : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string_view label : {"main", "inkrider"}) {
      std::error_code ignored;
      std::filesystem::remove(*host::window_state_path(label), ignored);
    }
    shell->set_close_request_handler(host::handle_close_request);
    shell->set_page_bridge(PageBridgeConfig{.page_script = "", .on_message = {}});
  }
  void TearDown() override { SetUp(); }

  static std::optional<host::WindowState> stored(std::string_view label) {
    return host::load_window_state(label);
  }
  HWND hwnd_of(std::string_view label) {
    auto window = shell->find_window(label);
    return window ? static_cast<Win32WebWindow&>(*window).hwnd() : nullptr;
  }
  SIZE client_of(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return {client.right, client.bottom};
  }
  // The tray's icon message, as the notification area sends it for a mouse message.
  void tray_mouse(UINT mouse_message) {
    SendMessageW(shell->tray_window(), kTrayCallbackMessage, 1, mouse_message);
  }
  // Runs the loop: `body` runs in the setup step, on the UI thread; the loop ends with its code.
  int run(std::function<void()> body) {
    return shell->run([&]() -> Status {
      body();
      return {};
    });
  }

  std::unique_ptr<Win32Shell> shell =
      std::make_unique<Win32Shell>(test_config(), WindowsShellOptions{});
};

TEST_F(WindowsShell, TheMainWindowIsMadeHiddenAndShownAtItsSavedPlaceInLogicalUnits) {
  host::save_window_state("main", {.w = 900, .h = 600, .x = 40, .y = 60});
  ASSERT_TRUE(shell->create_window(host::main_window_spec()));
  const HWND main = hwnd_of("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_EQ(client_of(main).cx, 1560);  // 1040 logical at the prefix's 1.5 before the restore
  const int code = run([&] {
    host::restore_and_show_main_window(*shell);
    EXPECT_TRUE(IsWindowVisible(main));
    auto window = shell->find_window("main");
    EXPECT_EQ(window->scale_factor().value(), 1.5);
    const SIZE client = client_of(main);
    EXPECT_EQ(client.cx, 1350);
    EXPECT_EQ(client.cy, 900);
    RECT frame{};
    GetWindowRect(main, &frame);
    EXPECT_EQ(frame.left, 60);
    EXPECT_EQ(frame.top, 90);
    const auto position = window->outer_position().value();
    EXPECT_EQ(position.x, 60);
    EXPECT_EQ(position.y, 90);
    shell->exit(0);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(WindowsShell, ClosingTheMainWindowHidesItAndSavesItsSizeInLogicalUnits) {
  ASSERT_TRUE(shell->create_window(host::main_window_spec()));
  const HWND main = hwnd_of("main");
  run([&] {
    host::restore_and_show_main_window(*shell);  // no saved state: 1040 by 720 logical
    const SIZE client = client_of(main);
    EXPECT_EQ(client.cx, 1560);
    EXPECT_EQ(client.cy, 1080);
    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_TRUE(IsWindow(main)) << "the main window is hidden, not destroyed";
    shell->exit(0);
  });
  const auto saved = stored("main");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->w, 1040.0);
  EXPECT_EQ(saved->h, 720.0);
  EXPECT_TRUE(saved->has_position());
  EXPECT_EQ(host::encode_window_state(*saved).substr(0, 22), R"({"h":720.0,"w":1040.0,)");
}

TEST_F(WindowsShell, TheMainWindowKeepsItsMinimumAndItsLogicalSizeOnAnotherMonitorsScale) {
  ASSERT_TRUE(shell->create_window(host::main_window_spec()));
  const HWND main = hwnd_of("main");
  MINMAXINFO limits{};
  SendMessageW(main, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT least{0, 0, 1140, 780};  // 760 by 520 logical at 1.5
  AdjustWindowRectExForDpi(&least, WS_OVERLAPPEDWINDOW, FALSE, 0, 144);
  EXPECT_EQ(limits.ptMinTrackSize.x, least.right - least.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, least.bottom - least.top);

  // Moved to a monitor of scale 2: the system suggests a frame; the inner size becomes 1040 by
  // 720 logical there, at the suggested place.
  // (The message is the test's own, so the window's frame is still drawn at 144: its outer size
  // is what tells.)
  RECT suggested{100, 50, 2000, 1400};
  SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  RECT wanted{0, 0, 2080, 1440};
  AdjustWindowRectExForDpi(&wanted, WS_OVERLAPPEDWINDOW, FALSE, 0, 192);
  RECT frame{};
  GetWindowRect(main, &frame);
  EXPECT_EQ(frame.right - frame.left, wanted.right - wanted.left);
  EXPECT_EQ(frame.bottom - frame.top, wanted.bottom - wanted.top);
  EXPECT_EQ(frame.left, 100);
  EXPECT_EQ(frame.top, 50);
}

TEST_F(WindowsShell, TheDashboardWritesItsOwnFileAndIsDestroyedWhenClosed) {
  ASSERT_TRUE(shell->create_window(host::main_window_spec()));
  run([&] {
    ASSERT_TRUE(dashboard::open_dashboard(*shell, "https://example.com/", "token"));
    const HWND dashboard = hwnd_of("inkrider");
    ASSERT_TRUE(dashboard);
    EXPECT_TRUE(IsWindowVisible(dashboard));
    const SIZE client = client_of(dashboard);
    EXPECT_EQ(client.cx, 1920);  // 1280 by 860 logical
    EXPECT_EQ(client.cy, 1290);
    SendMessageW(dashboard, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(dashboard));
    EXPECT_EQ(shell->find_window("inkrider"), nullptr);
    shell->exit(0);
  });
  const auto saved = stored("inkrider");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->w, 1280.0);
  EXPECT_EQ(saved->h, 860.0);
  EXPECT_FALSE(stored("main"));
}

TEST_F(WindowsShell, TheTrayRevealsTheMainWindowOnTheLeftButtonsRelease) {
  ASSERT_TRUE(shell->create_window(host::main_window_spec()));
  const HWND main = hwnd_of("main");
  run([&] {
    ASSERT_TRUE(host::build_tray(*shell));
    EXPECT_TRUE(shell->tray_icon_added());
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = shell->tray_window();
    icon.uID = 1;
    // The tooltip as the taskbar shows it.
    icon.uFlags = NIF_TIP;
    wcscpy(icon.szTip, L"Lumadeck");
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &icon));

    ShowWindow(main, SW_MINIMIZE);
    tray_mouse(WM_LBUTTONDOWN);
    tray_mouse(WM_LBUTTONDBLCLK);
    EXPECT_TRUE(IsIconic(main)) << "only the release reveals";
    tray_mouse(WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_FALSE(IsIconic(main));

    // The taskbar made again (Explorer restarted) gets the icon again.
    Shell_NotifyIconW(NIM_DELETE, &icon);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &icon));
    SendMessageW(shell->tray_window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &icon));
    shell->exit(0);
  });
}

TEST_F(WindowsShell, TheRightButtonsReleaseOpensTheMenuAndQuitEndsWithCodeZeroWritingNothing) {
  ASSERT_TRUE(shell->create_window(host::main_window_spec()));
  std::vector<std::wstring> items;
  const int code = run([&] {
    host::restore_and_show_main_window(*shell);
    ASSERT_TRUE(host::build_tray(*shell));
    const HWND tray = shell->tray_window();
    // The menu's loop runs on this thread until it is closed; another thread reads it and
    // closes it as a click elsewhere would.
    auto reader = std::async(std::launch::async, [&] {
      HWND menu = nullptr;
      if (!soon(
              [&] { return (menu = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(menu); })) {
        return;
      }
      HMENU shown = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
      for (int i = 0; i < GetMenuItemCount(shown); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(shown, i, text, 64, MF_BYPOSITION);
        items.push_back(text);
      }
      PostMessageW(tray, WM_CANCELMODE, 0, 0);
    });
    tray_mouse(WM_RBUTTONDOWN);
    tray_mouse(WM_RBUTTONUP);
    reader.get();
    // "종료", the second item, as the menu reports a choice.
    PostMessageW(tray, WM_COMMAND, MAKEWPARAM(2, 0), 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(items, (std::vector<std::wstring>{L"열기", L"종료"}));
  EXPECT_FALSE(stored("main")) << "quitting writes no window state";
  EXPECT_EQ(shell->find_window("main"), nullptr) << "no window outlives the loop";
}

TEST_F(WindowsShell, WorkPostedFromOtherThreadsRunsOnTheLoopInOrder) {
  std::vector<int> seen;
  const std::thread::id ui = std::this_thread::get_id();
  std::thread sender;
  const int code = run([&] {
    sender = std::thread([&] {
      for (int i = 0; i < 100; ++i) {
        shell->post([&seen, &ui, i] {
          EXPECT_EQ(std::this_thread::get_id(), ui);
          seen.push_back(i);
        });
      }
      // A call that answers waits for the loop, and runs after what was posted before it.
      EXPECT_EQ(shell->call_on_ui<std::size_t>([&] { return seen.size(); }), 100u);
      shell->exit(7);
    });
  });
  sender.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
}  // namespace kavelo::shell
