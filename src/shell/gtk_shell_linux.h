#pragma once
// The GTK 3 + WebKitGTK shell. Internal to src/shell: the host sees only shell.h.
//
// Threading: every GTK and WebKit call happens on the UI thread (the thread that made the shell).
// Other threads reach it through post(); calls that answer something post and wait, except on the
// UI thread itself, where they run at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glib_holders_linux.h"
#include "shell/automation_linux.h"
#include "shell/event_relay.h"
#include "shell/posted_work.h"
#include "shell/shell.h"

namespace kavelo::shell {

// The script message handler that only asks the host to open a link (every window).
inline constexpr std::string_view kOpenLinkHandler = "kaveloOpenLink";
// The page bridge's script message handler (bridged windows only).
inline constexpr std::string_view kBridgeHandler = "kavelo";

class GtkShell;
class Tray;
struct TrayDeleter {
  void operator()(Tray* tray) const;
};
using TrayPtr = std::unique_ptr<Tray, TrayDeleter>;

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(GtkShell& shell, const WindowSpec& spec);
  ~GtkWebWindow() override;

  // Builds the GTK window and its web view and starts loading. UI thread. A view for a WebDriver
  // session is marked as controlled by automation (test builds only, automation_linux.h).
  Status build(const WindowSpec& spec, bool automation = false);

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
  WebKitWebView* web_view() const;
  GtkWindow* gtk_window() const;
  std::string current_url() const;
  // Queues events for this page and sends a batch if none is in flight.
  void deliver_events(const std::vector<std::string>& events);
  // Raises a close request as the window manager's close button does.
  void request_close();
  // Ends the window without a close request (shell shutdown).
  void destroy();

 private:
  // Runs `operation` on the UI thread while the window lives; from another thread it is queued.
  Status on_window(std::function<void(GtkWebWindow&)> operation);
  template <class T>
  Result<T> read(std::function<Result<T>(GtkWebWindow&)> reader);
  void send_next_batch();
  void forget_gtk_objects();

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);
  static gboolean on_open_link_message(WebKitUserContentManager*, JSCValue*,
                                       WebKitScriptMessageReply*, gpointer self);
  static void on_batch_delivered(GObject* view, GAsyncResult*, gpointer);

  GtkShell& shell_;
  const std::string label_;
  const bool bridged_;
  GtkWindow* window_ = nullptr;  // GTK's own, as every toplevel is, until it is destroyed
  glib::ObjectPtr<WebKitWebView> view_;
  glib::ObjectPtr<WebKitUserContentManager> content_;
  // The first batches meet the page's script before the engine has compiled it for speed, so
  // they start small and grow as the page shows it keeps up.
  PageOutbox outbox_{16 * 1024};
  std::deque<gint64> batch_sent_at_;  // of the batches in flight, oldest first (monotonic µs)

 public:
  // How far this window's page is behind on events, in bytes. UI thread.
  std::size_t events_behind() const { return outbox_.waiting_bytes(); }
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;

  // --- for the windows, UI thread only (checked in debug builds) ---
  WebKitWebContext* web_context() const {
    KAVELO_UI_THREAD_ONLY(*this);
    return context_.get();
  }
  GdkPixbuf* icon() const {
    KAVELO_UI_THREAD_ONLY(*this);
    return icon_.get();
  }
  void window_gone(const std::string& label);
  // A page handled a batch of events or dropped its backlog: held-back events may go.
  void page_caught_up() { events_.room_freed(); }
  void page_message(GtkWebWindow& window, std::string body, WebKitScriptMessageReply* reply,
                    JSCContext* context);
  // The link interception script's transport: the open-link message handler.
  static std::string link_transport();

  // --- for the test automation (automation_linux.h), UI thread only ---
  // The open window with this label, or nullptr.
  GtkWebWindow* live_window(std::string_view label) const;
  // The open window that carries the page bridge, or nullptr.
  GtkWebWindow* live_bridged_window() const;
  // Keeps a window built outside create_window() (a WebDriver session's) among the shell's own.
  void adopt_window(std::shared_ptr<GtkWebWindow> window);
  // Activates a tray menu item as a click on it does (activate_tray_item); false without a tray
  // or such an item.
  bool activate_tray_menu_item(std::string_view id);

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

  void flush_events(std::vector<std::string> events);
  // Room for events: the backlog limit less what the furthest-behind page still has waiting.
  std::size_t event_room() const;
  void stop_loop(int code, bool restart);
  GtkWindow* dialog_parent();

  glib::ObjectPtr<WebKitWebContext> context_;
  glib::ObjectPtr<GdkPixbuf> icon_;
  std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows_;
  EventRelay events_;
  TrayPtr tray_;
  // Open file dialogs, released when answered or when the loop ends.
  std::vector<glib::ObjectPtr<GtkFileChooserNative>> file_dialogs_;
  std::string executable_;  // resolved at start, before an update can replace the file
  std::optional<ShellAutomation> automation_;  // made once the web context exists

  PostedWork posted_;

  bool loop_running_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  bool restart_ = false;
};

inline bool GtkWebWindow::alive() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return window_ != nullptr;
}
inline bool GtkWebWindow::bridged() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return bridged_;
}
inline WebKitWebView* GtkWebWindow::web_view() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return view_.get();
}
inline GtkWindow* GtkWebWindow::gtk_window() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return window_;
}

// A copy of the image as a pixbuf; none when the pixel count does not match the size.
glib::ObjectPtr<GdkPixbuf> new_pixbuf(const RgbaImage& image);
// The arguments the process was started with, its own path first. gtk_shell_linux.cpp.
std::vector<std::string> own_arguments();

// Builds the tray icon; the indicator lives until the process ends. tray_linux.cpp.
Result<TrayPtr> make_tray(TraySpec spec, GdkPixbuf* icon);
// Activates a menu item as a click on it does; an empty id activates the item that the icon's
// activation stands for. False when there is no such item.
bool activate_tray_item(Tray& tray, std::string_view id);

// The private scheme of the embedded page. page_scheme_linux.cpp.
void register_page_scheme(WebKitWebContext* context, const ShellConfig& config);

}  // namespace kavelo::shell
