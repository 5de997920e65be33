#pragma once
// The Win32 + WebView2 shell. Internal to src/shell: the host sees only shell.h.
//
// Threading: every window call happens on the UI thread (the thread that made the shell), whose
// message loop run() turns. Other threads reach it through post(), which queues the work and wakes
// the loop with a message to the shell's message-only window; calls that answer something post and
// wait, except on the UI thread itself, where they run at once.
//
// The web view inside each window is behind WindowView, so the windows, the tray and the loop run
// (and are tested under Wine) without a WebView2 runtime; the program's shell makes WebView2 views
// (webview2_view_win.cpp).
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_relay.h"
#include "shell/message_channel.h"
#include "shell/posted_work.h"
#include "shell/shell.h"
#include "shell/user_notice_win.h"

namespace kavelo::shell {

class Win32Shell;
class Win32WebWindow;
class Tray;
struct TrayDeleter {
  void operator()(Tray* tray) const;
};
using TrayPtr = std::unique_ptr<Tray, TrayDeleter>;

// The web view inside a window, as the window and the shell drive it. UI thread.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // The window's client area changed (in device pixels).
  virtual void resize(const RECT& client) = 0;
  virtual void focus() = 0;
  // The address of the top-level document; empty before the first navigation.
  virtual std::string current_url() const = 0;
  // Posts to the page's channel: a reply as JSON, a batch of events as a string.
  virtual void post_json(const std::string& json) = 0;
  virtual void post_string(const std::string& text) = 0;
  // Ends the view (its window is being destroyed).
  virtual void close() = 0;
};

// Makes the view of a new window; the view reports to the window (page posts, a new document)
// and to the shell (navigations, a runtime failure). Called once per window, UI thread.
using ViewMaker =
    std::function<std::unique_ptr<WindowView>(Win32WebWindow& window, const WindowSpec& spec)>;

class Win32WebWindow final : public Window, public std::enable_shared_from_this<Win32WebWindow> {
 public:
  Win32WebWindow(Win32Shell& shell, const WindowSpec& spec);
  ~Win32WebWindow() override;

  // Creates the window (hidden unless the spec says visible) and its view. UI thread.
  Status build(const WindowSpec& spec, const ViewMaker& make_view);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status restore() override;
  Status focus() override;
  Status set_inner_size(LogicalSize size) override;
  Status set_outer_position(LogicalPosition position) override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<double> scale_factor() override;

  // UI thread only (checked in debug builds).
  bool alive() const;
  bool bridged() const;
  HWND hwnd() const;
  Win32Shell& shell() const { return shell_; }
  std::string current_url() const;
  // A post of the page, already judged to count (read_web_message).
  void page_post(const PagePost& post);
  // A new document replaced the page: events queued for the old one have nobody to go to.
  void page_replaced();
  void deliver_events(const std::vector<std::string>& events);
  // Ends the window without a close request (shell shutdown, a destroyed dashboard).
  void destroy();
  std::size_t events_behind() const { return outbox_.waiting_bytes(); }

 private:
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Status on_window(std::function<void(Win32WebWindow&)> operation);
  template <class T>
  Result<T> read(std::function<Result<T>(Win32WebWindow&)> reader);
  double scale() const;
  // The outer size in device pixels for an inner size in device pixels, at the window's DPI.
  SIZE outer_size_for(SIZE inner) const;
  void send_next_batch();
  void forget_window();

  Win32Shell& shell_;
  const std::string label_;
  const bool bridged_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<WindowView> view_;
  std::optional<LogicalSize> min_inner_size_;
  // The first batches meet the page's script before the engine has compiled it for speed.
  PageOutbox outbox_{16 * 1024};
  std::deque<ULONGLONG> batch_sent_at_;  // of the batches in flight, oldest first (ms)
  // Counts the documents the view has shown, so that a reply meant for one never reaches the next.
  std::uint64_t document_ = 0;
  UINT dpi_ = 96;  // the DPI the window was last laid out for
};

// What the Windows program hands the shell beside the portable configuration.
struct WindowsShellOptions {
  // Makes each window's web view; none: windows without one (the tests of the Win32 parts).
  ViewMaker make_view;
};

class Win32Shell final : public Shell {
 public:
  Win32Shell(ShellConfig config, WindowsShellOptions options);
  ~Win32Shell() override;

  // --- for the windows and views, UI thread only (checked in debug builds) ---
  HICON icon() const { return icon_; }
  void window_gone(const std::string& label);
  void page_caught_up() { events_.room_freed(); }
  // The web runtime failed for good: the loop ends with code 101, and once no window or tray
  // icon is left the user is told (a message box and standard error).
  void runtime_failed(const std::string& text);

  // --- for the tests of the Win32 parts, UI thread only ---
  HWND message_window() const { return message_window_; }
  HWND tray_window() const;
  bool tray_icon_added() const;

 private:
  int run_impl(std::function<Status()> setup) override;
  Result<WindowHandle> create_window_impl(const WindowSpec& spec) override;
  WindowHandle find_window_impl(std::string_view label) override;
  std::string bridge_transport_impl() const override;
  EventSink& events_impl() override { return events_; }
  Status open_link_impl(const std::string& url) override;
  void post_impl(std::function<void()> work) override;
  Status create_tray_impl(TraySpec spec) override;
  void message_dialog_impl(const MessageDialog& dialog, std::function<void()> done) override;
  void open_dialog_impl(const FileDialog& dialog,
                        std::function<void(std::vector<std::string>)> done) override;
  void save_dialog_impl(const FileDialog& dialog,
                        std::function<void(std::optional<std::string>)> done) override;
  void exit_impl(int code) override;
  void restart_impl() override;

  static LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void flush_events(std::vector<std::string> events);
  std::size_t event_room() const;
  void stop_loop(int code, bool restart);
  HWND dialog_owner();

  WindowsShellOptions options_;
  HWND message_window_ = nullptr;
  HICON icon_ = nullptr;  // the window icon, also the tray's
  std::map<std::string, std::shared_ptr<Win32WebWindow>, std::less<>> windows_;
  EventRelay events_;
  TrayPtr tray_;
  std::wstring executable_;  // resolved at start, before an update can replace the file

  PostedWork posted_;

  bool quit_requested_ = false;
  int exit_code_ = 0;
  bool restart_ = false;
  std::string failure_;  // told to the user once the loop has ended
};

inline bool Win32WebWindow::alive() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return hwnd_ != nullptr;
}
inline bool Win32WebWindow::bridged() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return bridged_;
}
inline HWND Win32WebWindow::hwnd() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return hwnd_;
}

// An icon made from RGBA pixels (the system scales it where it wants another size); nullptr when
// the pixel count does not match the size. The caller destroys it.
HICON icon_from_rgba(const RgbaImage& image);

// The message the tray icon's mouse messages arrive as, at the tray's window: the mouse message
// in the low word of lParam (the notification area's original protocol, which reports every
// button's press and release).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 3;

// The tray icon: Shell_NotifyIconW with a hidden window of its own for its messages. tray_win.cpp.
Result<TrayPtr> make_tray(TraySpec spec, HICON icon);
// The tray's window and whether the taskbar holds its icon.
HWND tray_window(const Tray& tray);
bool tray_icon_added(const Tray& tray);

// Native dialogs, modal to `owner` when it is not null. win32_dialogs_win.cpp.
void show_message_dialog(HWND owner, const MessageDialog& dialog);
std::vector<std::string> show_file_dialog(HWND owner, const FileDialog& dialog, bool save);

}  // namespace kavelo::shell
