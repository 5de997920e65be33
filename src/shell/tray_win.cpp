// The tray icon in the taskbar's notification area (Shell_NotifyIconW). Its messages go to a hidden
// top-level window of its own: a message-only window would not hear "TaskbarCreated", which the
// system broadcasts when the taskbar is made again (Explorer restarted) and the icon must be added
// once more.
#include <windows.h>

#include <shellapi.h>

#include "core/os_error.h"
#include "core/windows_text.h"
#include "shell/win32_shell_win.h"

namespace kavelo::shell {

namespace {

constexpr UINT kIconId = 1;
constexpr wchar_t kTrayClass[] = L"KaveloTray";

// The mouse messages of the icon as the host hears them.
struct MouseReport {
  UINT message;
  TrayEvent::Kind kind;
  MouseButton button;
  ButtonState state;
};
constexpr MouseReport kMouseReports[] = {
    {WM_LBUTTONDOWN, TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kDown},
    {WM_LBUTTONUP, TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp},
    {WM_LBUTTONDBLCLK, TrayEvent::Kind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp},
    {WM_RBUTTONDOWN, TrayEvent::Kind::kClick, MouseButton::kRight, ButtonState::kDown},
    {WM_RBUTTONUP, TrayEvent::Kind::kClick, MouseButton::kRight, ButtonState::kUp},
    {WM_RBUTTONDBLCLK, TrayEvent::Kind::kDoubleClick, MouseButton::kRight, ButtonState::kUp},
    {WM_MBUTTONDOWN, TrayEvent::Kind::kClick, MouseButton::kMiddle, ButtonState::kDown},
    {WM_MBUTTONUP, TrayEvent::Kind::kClick, MouseButton::kMiddle, ButtonState::kUp},
    {WM_MOUSEMOVE, TrayEvent::Kind::kMove, MouseButton::kLeft, ButtonState::kUp},
};

}  // namespace

class Tray {
 public:
  explicit Tray(TraySpec spec) : spec(std::move(spec)) {}
  ~Tray() {
    if (added) Shell_NotifyIconW(NIM_DELETE, &icon_data);
    if (window) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
    if (menu) DestroyMenu(menu);
  }

  // Adds the icon; false while there is no taskbar to hold it (the next "TaskbarCreated" adds it).
  bool add() {
    added = Shell_NotifyIconW(NIM_ADD, &icon_data) != FALSE;
    return added;
  }

  void report(TrayEvent::Kind kind, MouseButton button, ButtonState state) {
    if (spec.on_event) spec.on_event(TrayEvent{kind, button, state});
  }

  // At the mouse, as menus of the notification area open; WM_COMMAND brings the choice.
  void show_menu() {
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu, align | TPM_RIGHTBUTTON, at.x, at.y, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created) {
      add();
      return 0;
    }
    switch (message) {
      case kTrayCallbackMessage:
        for (const MouseReport& mouse : kMouseReports) {
          if (mouse.message != LOWORD(lparam)) continue;
          report(mouse.kind, mouse.button, mouse.state);
          // The right button's release opens the menu; the left's only when asked to.
          if (mouse.message == WM_RBUTTONUP ||
              (mouse.message == WM_LBUTTONUP && spec.menu_on_left_click)) {
            show_menu();
          }
        }
        return 0;
      case WM_COMMAND: {
        // Menu item n (from 1) is spec.menu[n - 1].
        const UINT item = LOWORD(wparam);
        if (item >= 1 && item <= spec.menu.size() && spec.on_menu) {
          spec.on_menu(spec.menu[item - 1].id);
        }
        return 0;
      }
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  const TraySpec spec;
  HWND window = nullptr;
  HMENU menu = nullptr;
  NOTIFYICONDATAW icon_data{};
  UINT taskbar_created = 0;
  bool added = false;
};

void TrayDeleter::operator()(Tray* tray) const {
  delete tray;
}

namespace {

LRESULT CALLBACK tray_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!tray) return DefWindowProcW(hwnd, message, wparam, lparam);
  return tray->handle(message, wparam, lparam);
}

}  // namespace

HWND tray_window(const Tray& tray) {
  return tray.window;
}

bool tray_icon_added(const Tray& tray) {
  return tray.added;
}

Result<TrayPtr> make_tray(TraySpec spec, HICON window_icon) {
  HICON own_icon = icon_from_rgba(spec.icon);
  TrayPtr tray(new Tray(std::move(spec)));

  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = tray_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kTrayClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
  tray->window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tray->window) {
    if (own_icon) DestroyIcon(own_icon);
    return fail("tray: " + describe_last_os_error());
  }
  SetWindowLongPtrW(tray->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // A launcher run with other rights than Explorer's still hears the taskbar come back.
  ChangeWindowMessageFilterEx(tray->window, tray->taskbar_created, MSGFLT_ALLOW, nullptr);

  tray->menu = CreatePopupMenu();
  if (!tray->menu) return fail("tray: " + describe_last_os_error());
  for (std::size_t i = 0; i < tray->spec.menu.size(); ++i) {
    if (!AppendMenuW(tray->menu, MF_STRING, i + 1,
                     wide_from_utf8(tray->spec.menu[i].text).c_str())) {
      return fail("tray: " + describe_last_os_error());
    }
  }

  NOTIFYICONDATAW& data = tray->icon_data;
  data.cbSize = sizeof(data);
  data.hWnd = tray->window;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  // The tray's own image when it has one, else the window icon; the icon lives as long as the
  // process, like the tray.
  data.hIcon = own_icon ? own_icon : window_icon;
  const std::wstring tooltip = wide_from_utf8(tray->spec.tooltip);
  tooltip.copy(data.szTip, std::size(data.szTip) - 1);
  // Without a taskbar yet (a start during log-on), the icon comes with the taskbar.
  tray->add();
  return tray;
}

}  // namespace kavelo::shell
