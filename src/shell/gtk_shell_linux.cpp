/*
 * Starts GTK, creates the shell and runs its main loop, with the tray, the dialogs and the answers
 * to page messages hanging on that loop. Work from other threads goes through post_impl() into
 * posted_, which an idle callback drains on the UI thread. Page messages travel from a window
 * through page_message() to the base class, and their answers come back as a PendingReply. Events
 * go the other way, from events_ through flush_events() to the windows in windows_. Once the loop
 * ends, run_impl() takes everything down in a fixed order and may then replace the process with a
 * fresh one.
 */
#include "shell/gtk_shell_linux.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/system_paths.h"
#include "shell/desktop_shell.h"
#include "shell/inherited_children_linux.h"
#include "shell/window_calls.h"

namespace kavelo::shell {

glib::ObjectPtr<GdkPixbuf> new_pixbuf(const RgbaImage& image) {
  // Four bytes per pixel are required: a 32 by 32 image must bring 32 * 32 * 4 = 4096 bytes. The
  // casts come before the multiplication, so the product is formed in size_t and not in int.
  if (image.width <= 0 || image.pixels.size() != static_cast<std::size_t>(image.width) *
                                                     static_cast<std::size_t>(image.height) * 4) {
    return {};
  }
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
  // caller's image may go away. Rows are packed without padding, hence the stride of width * 4.
  const auto bytes = glib::BytesPtr::adopt(g_bytes_new(image.pixels.data(), image.pixels.size()));
  return glib::ObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
}

// The kernel ends each argument with a NUL, so "app\0-x\0" yields "app" (0 to 3) and "-x" (4 to
// 6), and the loop stops at start 7. Empty arguments in between are kept. An unreadable file gives
// an empty list, which run_impl() handles.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    // Without a closing NUL, substr has already taken the rest of the text. Going on would wrap
    // end + 1 round to 0 and start over for ever.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

namespace {

using ReplyPtr =
    glib::RefPtr<WebKitScriptMessageReply, glib::CountedRefs<webkit_script_message_reply_ref,
                                                             webkit_script_message_reply_unref>>;

// An asynchronous reply to a page message. The WebKit objects are released on the UI thread.
class PendingReply {
 public:
  // Takes references of its own, so the reply can still be sent after the signal handler that
  // brought the message has returned.
  PendingReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell),
        reply_(ReplyPtr::share(reply)),
        context_(glib::ObjectPtr<JSCContext>::share(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Runs on whichever thread drops the last copy of the answer, so it has to move the release to
  // the UI thread itself.
  ~PendingReply() {
    if (shell_.on_ui_thread()) return;
    // Should the loop have ended, the work is dropped and the references are left to the
    // process's end rather than dropped on this thread.
    shell_.post([reply = reply_.release(), context = context_.release()] {
      // The closure carries raw pointers, so destroying it unrun touches no reference count.
      // Adopting takes over the one reference that release() gave up, and reset() drops it here.
      ReplyPtr::adopt(reply).reset();
      glib::ObjectPtr<JSCContext>::adopt(context).reset();
    });
  }

  void send(const std::string& text) {  // UI thread
    // The string has to be made in the script context the message came from, which is why the
    // context is kept next to the reply.
    const auto value =
        glib::ObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  GtkShell& shell_;
  ReplyPtr reply_;
  glib::ObjectPtr<JSCContext> context_;
};

// For the base "/home/u/.local/share" and the program "demo" this gives
// "/home/u/.local/share/demo/webview".
std::string data_folder(const char* base, const std::string& program) {
  return (std::filesystem::path(base) / program / "webview").string();
}

}  // namespace

// The configuration is moved into the base first. The parameter, now moved from, hides the method
// of the same name, so the body must read it as Shell::config().
GtkShell::GtkShell(ShellConfig config)
    : Shell(std::move(config)),
      events_([this](std::function<void()> work) { post(std::move(work)); },
              [this](std::vector<std::string> events) { flush_events(std::move(events)); },
              [this] { return event_room(); }) {
  // Stays empty when the path cannot be found; a restart then ends as a plain exit.
  if (auto executable = running_executable()) executable_ = executable->string();

  // The page's local storage and caches live in the launcher's own folders.
  const std::string data = data_folder(g_get_user_data_dir(), Shell::config().program_name);
  const std::string cache = data_folder(g_get_user_cache_dir(), Shell::config().program_name);
  const auto manager =
      glib::ObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_ = glib::ObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  register_page_scheme(context_.get(), Shell::config());

  icon_ = new_pixbuf(Shell::config().window_icon);
  automation_.emplace(*this);
}

// destroy() disconnects a window's signals before it ends the widget, so window_gone() is not
// called back and the map does not change under the loop. Handles still held elsewhere find their
// window no longer alive.
GtkShell::~GtkShell() {
  for (auto& [label, window] : windows_) window->destroy();
  windows_.clear();
  tray_.reset();
  icon_.reset();
  context_.reset();
}

int GtkShell::run_impl(std::function<Status()> setup) {
  // Setup is posted rather than called, so it runs inside the loop and can itself stop it. A
  // failed setup ends the loop with exit code 1.
  post([this, setup = std::move(setup)] {
    report_startup_step("loop-running");
    if (auto status = setup(); !status) stop_loop(1, false);
    report_startup_step("setup-done");
  });
  loop_running_ = true;
  // An exit asked for on this thread before the loop began has only set the flag, as there was
  // nothing to quit. Entering gtk_main now would miss that request.
  if (!quit_requested_) gtk_main();
  loop_running_ = false;

  posted_.stop();  // callers waiting for dropped work get their answer: the shell has stopped
  // Nothing drains the events any more: a worker's reader held back by a full page goes on (its
  // lines are dropped) instead of waiting for ever, so neither it nor the exit hangs on it.
  events_.close();

  // Windows go without close requests, so no host handler runs after the loop.
  auto windows = std::move(windows_);
  // The map was emptied by the move, so a lookup made during this teardown finds no window.
  for (auto& [label, window] : windows) window->destroy();
  windows.clear();
  tray_.reset();
  // A file dialog nobody answered ends with the loop, its answer dropped unsent. Moved out
  // first, as an answer handler erases its dialog from the list.
  auto dialogs = std::move(file_dialogs_);
  dialogs.clear();

  if (restart_ && !executable_.empty()) {
    std::vector<std::string> arguments = own_arguments();
    // The new program expects its own path as the first argument, even if the old command line
    // could not be read.
    if (arguments.empty()) arguments.push_back(executable_);
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which must stay unchanged until execv.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // execv discards what is still in the stdio buffers, so they are written out first. It returns
    // only on failure, and then the shell ends normally with its exit code.
    std::fflush(nullptr);
    ::execv(executable_.c_str(), argv.data());
    std::perror("restart");
  }
  return exit_code_;
}

// The last call decides the exit code, but a restart once asked for stays: restart followed by
// exit(3) still restarts, and 3 is returned only if execv fails.
void GtkShell::stop_loop(int code, bool restart) {
  exit_code_ = code;
  restart_ = restart_ || restart;
  quit_requested_ = true;
  // gtk_main_quit is an error outside a running loop, so before that only the flag is left for
  // run_impl() to see.
  if (loop_running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::exit_impl(int code) {
  on_ui_or_posted(*this, [this, code] { stop_loop(code, false); });
}

void GtkShell::restart_impl() {
  on_ui_or_posted(*this, [this] { stop_loop(0, true); });
}

void GtkShell::post_impl(std::function<void()> work) {
  // An idle source is added only when add() asks for one. It is attached to the default main
  // context, which gtk_main serves, and this is how work crosses to the UI thread. The source
  // removes itself after one drain.
  if (posted_.add(std::move(work))) {
    // Below input, drawing and the browser engine's own message dispatch: a host that posts
    // without pause (a flood of events) must not hold back clicks or the page's replies.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->posted_.drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

Result<WindowHandle> GtkShell::create_window_impl(const WindowSpec& spec) {
  // The window must be owned by a shared_ptr before build(), which hangs weak_from_this() on the
  // view. If the build fails, the window never enters the map and ends with this pointer.
  auto window = std::make_shared<GtkWebWindow>(*this, spec);
  if (auto built = window->build(spec, automation_->drives_windows()); !built) {
    return fail(built.error());
  }
  windows_.emplace(spec.label, window);
  return WindowHandle(window);
}

WindowHandle GtkShell::find_window_impl(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Yields "((handler) => (text) =>
// handler.postMessage(text))(window.webkit.messageHandlers.kavelo)". The name must be the one
// GtkWebWindow::build() registers, or the handler is undefined in the page.
std::string GtkShell::bridge_transport_impl() const {
  // The handler object is taken once, when the bridge is defined, so page code cannot swap it.
  return "((handler) => (text) => handler.postMessage(text))(window.webkit.messageHandlers." +
         std::string(kBridgeHandler) + ")";
}

std::string GtkShell::link_transport() {
  return "((handler) => (href) => handler.postMessage(href))(window.webkit.messageHandlers." +
         std::string(kOpenLinkHandler) + ")";
}

GtkWebWindow* GtkShell::live_window(std::string_view label) const {
  KAVELO_UI_THREAD_ONLY(*this);
  auto it = windows_.find(label);
  // An entry can outlast its GTK window for a moment, as on_destroy() forgets the GTK objects
  // before it calls window_gone(). The raw pointer is good only while the map or a handle keeps
  // the window.
  return it == windows_.end() || !it->second->alive() ? nullptr : it->second.get();
}

GtkWebWindow* GtkShell::live_bridged_window() const {
  KAVELO_UI_THREAD_ONLY(*this);
  // The map is sorted by label, so with several bridged windows the first label in that order
  // wins.
  for (const auto& [label, window] : windows_) {
    if (window->bridged() && window->alive()) return window.get();
  }
  return nullptr;
}

void GtkShell::adopt_window(std::shared_ptr<GtkWebWindow> window) {
  KAVELO_UI_THREAD_ONLY(*this);
  // label() refers to a string inside the window. It stays valid because moving the pointer does
  // not move the window.
  windows_.emplace(window->label(), std::move(window));
}

bool GtkShell::activate_tray_menu_item(std::string_view id) {
  KAVELO_UI_THREAD_ONLY(*this);
  return tray_ && activate_tray_item(*tray_, id);
}

void GtkShell::window_gone(const std::string& label) {
  KAVELO_UI_THREAD_ONLY(*this);
  // The label passed in is the window's own member when on_destroy() calls, so it too would vanish
  // with the window if nothing kept it.
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto keep = it->second;  // the window is still inside its own signal handler
  windows_.erase(it);
}

void GtkShell::page_message(GtkWebWindow& window, std::string body, WebKitScriptMessageReply* reply,
                            JSCContext* context) {
  KAVELO_UI_THREAD_ONLY(*this);
  // Shared because the answer is a std::function, whose copies must all lead to the same reply.
  auto pending = std::make_shared<PendingReply>(*this, reply, context);
  PageReply answer = [this, pending](std::string text) {
    // On the UI thread the answer goes out at once. From another thread it is queued, and the
    // closure's own share keeps the reply until then.
    if (on_ui_thread()) return pending->send(text);
    post([pending, text = std::move(text)] { pending->send(text); });
  };
  Shell::page_message(PageMessage{window.label(), window.current_url(), std::move(body)},
                      std::move(answer));
}

void GtkShell::flush_events(std::vector<std::string> events) {
  deliver_to_pages(*this, windows_, events);
}

std::size_t GtkShell::event_room() const {
  return room_for_events(windows_);
}

Status GtkShell::open_link_impl(const std::string& url) {
  glib::Error error;
  // Success means that a handler was launched, not that it has shown the link.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    return fail("shell.open: " + error.message_or("no default handler"));
  }
  return {};
}

Status GtkShell::create_tray_impl(TraySpec spec) {
  // Built and kept in one turn of the UI thread, so the tray never ends on another thread.
  auto tray = make_tray(std::move(spec), icon_.get());
  // A failed build leaves an earlier tray in place; a successful one replaces and ends it.
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return {};
}

// Returns nullptr when the owner window is missing, closed or hidden, and the dialog then stands
// on its own.
GtkWindow* GtkShell::dialog_parent() {
  auto it = windows_.find(config().dialog_owner_label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  GtkWindow* window = it->second->gtk_window();
  return gtk_widget_get_visible(GTK_WIDGET(window)) ? window : nullptr;
}

void GtkShell::message_dialog_impl(const MessageDialog& dialog, std::function<void()> done) {
  // The dialog description is copied, as the caller's reference may be gone when the work runs.
  // The caller does not wait; `done` runs later on the UI thread, after the dialog is destroyed.
  post([this, dialog, done = std::move(done)] {
    const GtkMessageType type = dialog.kind == MessageKind::kError     ? GTK_MESSAGE_ERROR
                                : dialog.kind == MessageKind::kWarning ? GTK_MESSAGE_WARNING
                                                                       : GTK_MESSAGE_INFO;
    GtkWidget* widget = gtk_message_dialog_new(
        dialog_parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_OK, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    glib::connect_with_data(widget, "response",
                            G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                              gtk_widget_destroy(GTK_WIDGET(self));
                              glib::CallbackData<std::function<void()>>::of(data)();
                            }),
                            done);
    gtk_widget_show(widget);
  });
}

namespace {

using FileDialogs = std::vector<glib::ObjectPtr<GtkFileChooserNative>>;

// `open` is the shell's own file_dialogs_, so it must outlive each dialog that carries this state.
struct FileDialogState {
  FileDialogs& open;
  std::function<void(std::vector<std::string>)> done;
};

// Shows the dialog and keeps it among `open` until it answers.
void run_file_dialog(FileDialogs& open, GtkWindow* parent, const FileDialog& dialog, bool save,
                     std::function<void(std::vector<std::string>)> done) {
  // Saving takes precedence over `directory`, and below it also rules out multiple selection.
  const GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  // GTK does not own a native chooser as it does a toplevel window, so the reference adopted here
  // is what keeps it alive.
  auto native = glib::ObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      dialog.title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing folder is opened as it is. "/home/u/a.txt" opens "/home/u" and, when saving,
  // suggests "a.txt"; a bare "a.txt" has no parent and sets at most the name.
  if (dialog.default_path) {
    const std::filesystem::path path(*dialog.default_path);
    if (std::filesystem::is_directory(path)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      if (save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  for (const auto& filter : dialog.filters) {
    // The new filter has a floating reference that the chooser takes over, so it is not released
    // here.
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Extensions are expected without a dot: "txt" becomes "*.txt".
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  // The state goes with the dialog, answered or not.
  glib::connect_with_data(
      native.get(), "response",
      G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
        auto& state = glib::CallbackData<FileDialogState>::of(data);
        std::vector<std::string> paths;
        // Any other response, such as cancel, leaves the list empty, which is how callers learn
        // that nothing was chosen.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
          for (GSList* item = names; item; item = item->next) {
            paths.emplace_back(static_cast<char*>(item->data));
          }
          g_slist_free_full(names, g_free);
        }
        // Moved out before the erase, since the state may go with the dialog. Calling it last also
        // lets it open another dialog, which changes the same list.
        auto done = std::move(state.done);
        // Ends the dialog, and with it the state, once this handler has returned.
        std::erase_if(state.open,
                      [self](const auto& open) { return GTK_NATIVE_DIALOG(open.get()) == self; });
        done(std::move(paths));
      }),
      FileDialogState{open, std::move(done)});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), parent != nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native.get()));
  // Comes last because the move empties `native`; from here on the list holds the dialog.
  open.push_back(std::move(native));
}

}  // namespace

void GtkShell::open_dialog_impl(const FileDialog& dialog,
                                std::function<void(std::vector<std::string>)> done) {
  post([this, dialog, done = std::move(done)] {
    // The parent is looked up when the work runs, so a window closed or hidden since the call is
    // not used.
    run_file_dialog(file_dialogs_, dialog_parent(), dialog, false, done);
  });
}

void GtkShell::save_dialog_impl(const FileDialog& dialog,
                                std::function<void(std::optional<std::string>)> done) {
  post([this, dialog, done = std::move(done)] {
    run_file_dialog(
        file_dialogs_, dialog_parent(), dialog, true, [done](std::vector<std::string> paths) {
          // Cancelling gives an empty list and so nullopt. Multiple selection is off when saving,
          // so the front path is the whole answer.
          done(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));
        });
  });
}

Result<std::unique_ptr<Shell>> make_desktop_shell(ShellConfig config) {
  report_startup_step("main");
  // After a restart (run_impl's execv) the program before's processes are ours to reap.
  reap_inherited_children();
  // Set before GTK starts, so the name is in place when the display is opened, and read before the
  // configuration is moved away below.
  if (!config.program_name.empty()) g_set_prgname(config.program_name.c_str());
  // Unlike gtk_init, this returns FALSE instead of ending the process, so a missing display
  // becomes an error for the caller.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("unable to open a display (is DISPLAY set?)");
  }
  report_startup_step("gtk-ready");
  auto shell = std::unique_ptr<Shell>(new GtkShell(std::move(config)));
  report_startup_step("engine-context-ready");
  return shell;
}

}  // namespace kavelo::shell
