#pragma once
// What the host asks of a webview application shell: windows with a webview, the embedded page
// served under a private origin, the page bridge transport, broadcast events, a tray icon with a
// menu, the default link handler, native dialogs, and the life of the event loop.
//
// Host logic (window lifecycle, start-up, dashboard rules) is written against this interface only,
// so it runs against a fake in tests; each toolkit supplies one implementation.
//
// Thread contract, for every member of Shell and Window unless stated otherwise:
//  - callable from any thread;
//  - an operation that answers something (create_window, find_window, sizes, positions) is carried
//    out on the UI thread and the caller waits for it; called on the UI thread it runs at once, so
//    it never deadlocks there;
//  - an operation that answers nothing (show, hide, ...) may be queued to the UI thread and return
//    before it has run; operations from one thread are carried out in the order they were asked;
//  - every callback the host registers (close requests, page messages, tray and menu events,
//    the setup step, dialog answers) runs on the UI thread.
// Window operations are best effort: a failure is reported, never thrown, and the host may ignore
// it. A Window handle stays valid after its window is gone; its operations then fail.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "shell/navigation.h"

namespace kavelo::shell {

// Device-independent units: physical pixels divided by the window's scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
// Device pixels.
struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// A file of the embedded page, by its path under the private origin ("index.html").
struct EmbeddedPage {
  std::string path;
};
// Any absolute URL, loaded from the network like an ordinary web page.
struct ExternalUrl {
  std::string url;
};
using WindowContent = std::variant<EmbeddedPage, ExternalUrl>;

// Where a window first appears: the system's default placement, centred on the screen, or an
// outer position in logical units.
struct DefaultPlacement {};
struct Centered {};
using WindowPlacement = std::variant<DefaultPlacement, Centered, LogicalPosition>;

struct WindowSpec {
  std::string label;  // unique among the open windows
  std::string title;
  WindowContent content;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  WindowPlacement placement;
  bool visible = true;  // false: created hidden, shown later by the host
  // Run in the top-level frame only, at the start of every page load, before the page's own
  // scripts, in this order. Frames inside the page do not get them.
  std::vector<std::string> init_scripts;
  // The command bridge and the host's events. Only the main window's embedded page carries them;
  // a window showing remote content never does.
  bool page_bridge = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status restore() = 0;  // un-minimizes; does nothing to a window that is not minimized
  virtual Status focus() = 0;
  virtual Status set_inner_size(LogicalSize size) = 0;
  virtual Status set_outer_position(LogicalPosition position) = 0;

  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<double> scale_factor() = 0;
};

using WindowHandle = std::shared_ptr<Window>;

// The host's answer to a user's request to close a window.
enum class CloseResponse { kClose, kKeepOpen };
// Runs on the UI thread for every window the user asks to close (title-bar button, window
// manager). Closing by Shell::exit() raises no close request.
using CloseRequestHandler = std::function<CloseResponse(Window& window)>;

// A message of the page bridge: the page's text as sent, with where it came from. The shell
// delivers only messages from the top-level frame of a window that carries the bridge.
struct PageMessage {
  std::string window_label;
  std::string page_url;  // the sending page's current address
  std::string body;
};
// Answers a page message exactly once; callable from any thread (the shell carries the answer to
// the UI thread). An answer for a page that is gone or has navigated meanwhile is dropped.
using PageReply = std::function<void(std::string body)>;
using PageMessageHandler = std::function<void(const PageMessage& message, PageReply reply)>;

// How the shell talks to bridged pages. The host supplies the protocol; the shell only carries
// text.
struct PageBridgeConfig {
  // Installed in the top-level frame of every bridged window at document start, before the
  // window's own init scripts. It may use the transport named by Shell::bridge_transport().
  std::string page_script;
  PageMessageHandler on_message;
  // The body of the function that hands one batch of events to the page, called with one
  // argument, `events`: a JSON array of {"event": name, "payload": value} as text, in the order
  // they were sent. The batch travels as the argument rather than inside the script, so the page
  // compiles the function once instead of a new script per batch. The function's value is the
  // milliseconds the page spent on the batch (the shell sizes batches by it), or anything else
  // when the page cannot tell.
  std::string delivery_function;
};

// A file of the embedded page as served: its bytes, media type and, for page documents, the
// content policy sent in the Content-Security-Policy header.
struct PageResource {
  std::string body;
  std::string media_type;
  std::optional<std::string> content_security_policy;
};
using PageServer = std::function<std::optional<PageResource>(std::string_view path)>;

// An RGBA image, 8 bits per channel, rows top to bottom.
struct RgbaImage {
  std::span<const std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// What the shell is built with; fixed for the life of the process.
struct ShellConfig {
  std::string program_name;    // names the webview's data folders and the window class
  std::string application_id;  // reverse-domain identifier
  std::string page_scheme;     // the private scheme of the embedded page ("kavelo")
  std::string page_origin;     // scheme://host of the embedded page
  PageServer serve_page;       // answers a request path under page_origin
  RgbaImage window_icon;       // used by every window and by the tray icon
  // The window that native dialogs are modal to while it is shown.
  std::string dialog_owner_label;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };
struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // shown in this order, all enabled, no accelerators
  bool menu_on_left_click = false;
  // The item that activating the icon stands for where the platform reports no clicks, only an
  // activation (the middle button on Linux indicators); empty for none.
  std::string activation_item;
  std::function<void(const TrayEvent&)> on_event;    // UI thread
  std::function<void(std::string_view id)> on_menu;  // UI thread; the chosen item's id
};

enum class MessageKind { kInfo, kWarning, kError };
struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::kInfo;
};
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};
struct FileDialog {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool directory = false;  // open: choose folders instead of files
  bool multiple = false;   // open: allow several choices
};

// The base of every shell. Its public calls are not virtual: each makes the checks that every
// shell must make (duplicate labels, openable links, a missing page bridge, the shell having
// stopped) once, here, and hands only the platform's part to a small `*_impl` hook. A backend
// (and the test fake) implements the hooks; the host sees only this class.
class Shell {
 public:
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop on the calling thread, which must be the thread that made the shell (the
  // UI thread). Once the loop is ready it calls `setup` there; an error from it ends the loop and
  // run() answers 1. Otherwise run() answers the code given to exit().
  int run(std::function<Status()> setup) { return run_impl(std::move(setup)); }

  // Creates a window. Fails with "a window with the label `{}` already exists" when one is open
  // under the label, or with the toolkit's description of what went wrong.
  Result<WindowHandle> create_window(const WindowSpec& spec);
  // The open window with this label, or nullptr.
  WindowHandle find_window(std::string_view label);

  void set_close_request_handler(CloseRequestHandler handler);
  void set_page_bridge(PageBridgeConfig config);
  // A JavaScript function expression `(text) => Promise<text>` that carries a page message to
  // the host's PageBridgeConfig::on_message and resolves with its reply.
  std::string bridge_transport() const { return bridge_transport_impl(); }

  // Broadcasts to every bridged window whose page is on the embedded origin, under the contract
  // of EventSink (core/event_sink.h): a sender off the UI thread may be held back while the pages
  // are far behind.
  EventSink& events() { return events_impl(); }

  // Opens a link in the user's default handler, after the check of is_openable_link().
  Status open_link(std::string_view url);

  // Queues work for the UI thread; it runs in the order queued.
  void post(std::function<void()> work) { post_impl(std::move(work)); }

  // Builds the tray icon (one per process, kept until the process ends).
  Status create_tray(TraySpec spec);

  // Native dialogs, modal to the dialog owner's window (ShellConfig::dialog_owner_label) when it
  // is shown; answers arrive on the UI thread.
  void message_dialog(const MessageDialog& dialog, std::function<void()> done) {
    message_dialog_impl(dialog, std::move(done));
  }
  // Answers the chosen paths; an empty list when the user cancels.
  void open_dialog(const FileDialog& dialog, std::function<void(std::vector<std::string>)> done) {
    open_dialog_impl(dialog, std::move(done));
  }
  void save_dialog(const FileDialog& dialog, std::function<void(std::optional<std::string>)> done) {
    save_dialog_impl(dialog, std::move(done));
  }

  // Asks the event loop to end; run() then returns `code`. Windows are closed without close
  // requests and no host handler runs afterwards. Returns at once; the caller should return too.
  void exit(int code) { exit_impl(code); }
  // Like exit(0), but once the loop has ended and the shell is shut down, the program starts
  // again in the same process image (same executable, same arguments).
  void restart() { restart_impl(); }

  // --- for backends ---
  const ShellConfig& config() const { return config_; }
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // Runs `work` on the UI thread and answers its value; std::nullopt when the loop has ended
  // before it could run. Any thread; on the UI thread it runs at once.
  template <class T>
  std::optional<T> call_on_ui(std::function<T()> work);
  // The bridge the host configured, or nullptr. UI thread only.
  const PageBridgeConfig* page_bridge() const;
  // Whether the host lets the window close. UI thread only.
  CloseResponse close_requested(Window& window);
  // Hands a page message to the bridge, or answers that there is none. UI thread only.
  void page_message(const PageMessage& message, PageReply reply);
  // Whether a window's page gets the host's events: bridged, and on the embedded origin.
  bool receives_events(bool bridged, std::string_view page_url) const;
  // Whether a navigation may go ahead (navigation_verdict()); a link the user asked to open
  // elsewhere goes to the default handler. UI thread only.
  bool allow_navigation(const NavigationRequest& request);

 protected:
  // Made on the thread that becomes the UI thread.
  explicit Shell(ShellConfig config);

 private:
  virtual int run_impl(std::function<Status()> setup) = 0;
  // UI thread; the label is free.
  virtual Result<WindowHandle> create_window_impl(const WindowSpec& spec) = 0;
  // UI thread.
  virtual WindowHandle find_window_impl(std::string_view label) = 0;
  virtual std::string bridge_transport_impl() const = 0;
  virtual EventSink& events_impl() = 0;
  // The link passed the check.
  virtual Status open_link_impl(const std::string& url) = 0;
  virtual void post_impl(std::function<void()> work) = 0;
  // Runs `work` on the UI thread and waits for it; false when the loop ended first. By default
  // through post_impl(); a shell without a loop of its own runs it at once.
  virtual bool run_on_ui_and_wait_impl(std::function<void()> work);
  // UI thread.
  virtual Status create_tray_impl(TraySpec spec) = 0;
  virtual void message_dialog_impl(const MessageDialog& dialog, std::function<void()> done) = 0;
  virtual void open_dialog_impl(const FileDialog& dialog,
                                std::function<void(std::vector<std::string>)> done) = 0;
  virtual void save_dialog_impl(const FileDialog& dialog,
                                std::function<void(std::optional<std::string>)> done) = 0;
  virtual void exit_impl(int code) = 0;
  virtual void restart_impl() = 0;

  const ShellConfig config_;
  const std::thread::id ui_thread_;
  // UI thread only.
  CloseRequestHandler close_handler_;
  std::optional<PageBridgeConfig> bridge_;
};

template <class T>
std::optional<T> Shell::call_on_ui(std::function<T()> work) {
  if (on_ui_thread()) return work();
  std::optional<T> answer;
  if (!run_on_ui_and_wait_impl([&] { answer = work(); })) return std::nullopt;
  return answer;
}

// Debug builds stop at once when a member documented "UI thread only" is called from another
// thread; release builds (NDEBUG) compile the check out.
#ifdef NDEBUG
#define KAVELO_UI_THREAD_ONLY(owner) ((void)0)
#else
#define KAVELO_UI_THREAD_ONLY(owner) ::kavelo::shell::check_ui_thread((owner), __func__)
#endif
void check_ui_thread(const Shell& shell, const char* member);

// The text of a window creation refused because the label is taken.
inline std::string duplicate_label_text(std::string_view label) {
  return "a window with the label `" + std::string(label) + "` already exists";
}

}  // namespace kavelo::shell
