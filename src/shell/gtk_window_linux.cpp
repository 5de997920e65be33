#include <cmath>

#include "shell/gtk_shell_linux.h"
#include "shell/page_scripts.h"
#include "shell/window_calls.h"

namespace kavelo::shell {

namespace {

// The view's key for its window, which the answers to event batches look up.
constexpr const char* kViewWindowKey = "kavelo-window";

using UserScriptPtr =
    glib::RefPtr<WebKitUserScript,
                 glib::CountedRefs<webkit_user_script_ref, webkit_user_script_unref>>;

void add_top_frame_script(WebKitUserContentManager* content, std::string_view source) {
  const std::string text(source);
  const auto script = UserScriptPtr::adopt(
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

// An external address is used as it stands. An embedded path is joined to the page origin with
// exactly one leading slash added where it is missing: "settings" becomes "/settings", and an
// empty path becomes "/".
std::string page_address(const ShellConfig& config, const WindowContent& content) {
  if (auto* url = std::get_if<ExternalUrl>(&content)) return url->url;
  std::string path = std::get<EmbeddedPage>(content).path;
  if (!path.starts_with('/')) path.insert(0, "/");
  return config.page_origin + path;
}

std::string script_message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  return glib::CString(jsc_value_to_string(value)).str();
}

}  // namespace

// Touches no GTK objects: window_ stays null, so alive() is false until build() gets as far as
// creating the window. The shell is held by reference and has to outlive the window.
GtkWebWindow::GtkWebWindow(GtkShell& shell, const WindowSpec& spec)
    : shell_(shell), label_(spec.label), bridged_(spec.page_bridge) {}

GtkWebWindow::~GtkWebWindow() {
  // Normally the window is destroyed on the UI thread before its last handle goes. Should it
  // still stand, the window holds the view and the view its content manager, so the holders'
  // references dropped here are not the last ones.
  if (window_ && shell_.on_ui_thread()) destroy();
}

Status GtkWebWindow::build(const WindowSpec& spec, bool automation) {
  content_ = glib::ObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Only the page bridge's own window gets the bridge, and only in its top frame. The link
  // message handler goes with it: it opens whatever it is sent, click or not, so only our own page
  // may have it. A window of remote pages opens links from navigations the user started
  // (on_decide_policy), never from a script's message.
  if (bridged_) {
    const PageBridgeConfig* bridge = shell_.page_bridge();
    if (!bridge) return fail("no page bridge is configured");
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_.get(), std::string(kBridgeHandler).c_str(), nullptr);
    g_signal_connect(content_.get(),
                     ("script-message-with-reply-received::" + std::string(kBridgeHandler)).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    add_top_frame_script(content_.get(), bridge->page_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_.get(), std::string(kOpenLinkHandler).c_str(), nullptr);
    g_signal_connect(
        content_.get(),
        ("script-message-with-reply-received::" + std::string(kOpenLinkHandler)).c_str(),
        G_CALLBACK(on_open_link_message), this);
    add_top_frame_script(content_.get(), link_interception_script(GtkShell::link_transport()));
  }
  for (const auto& script : spec.init_scripts) add_top_frame_script(content_.get(), script);

  view_ = glib::sink(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(), "user-content-manager",
      content_.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr)));
  GtkWidget* view = GTK_WIDGET(view_.get());
  // The answers to event batches find the window through the view, which outlives a batch in
  // flight, so no answer depends on memory of its own.
  glib::attach(view_.get(), kViewWindowKey, weak_from_this());
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (bridged_ && !automation) {
    // Our own page is a plain document (cards, bars, text), drawn by the CPU as it changes.
    // Composited through OpenGL instead, every change, even a caret's blink, is a full frame;
    // where OpenGL is emulated in software (virtual machines, remote desktops) that made a log
    // flood twice as slow and cost about 100 MiB. Remote pages keep the engine's default, and so
    // does a window driven by WebDriver (test builds only): the engine's screenshot waits for the
    // next composited frame, which a page drawn this way never sends once it is still.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  prepare_view_for_tests(settings);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, spec.title.c_str());
  if (shell_.icon()) gtk_window_set_icon(window_, shell_.icon());
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(spec.inner_size.width)),
                              static_cast<int>(std::lround(spec.inner_size.height)));
  if (spec.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(spec.min_inner_size->width));
    geometry.min_height = static_cast<int>(std::lround(spec.min_inner_size->height));
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (std::holds_alternative<Centered>(spec.placement)) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (auto* at = std::get_if<LogicalPosition>(&spec.placement)) {
    gtk_window_move(window_, static_cast<int>(std::lround(at->x)),
                    static_cast<int>(std::lround(at->y)));
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_.get(), page_address(shell_.config(), spec.content).c_str());
  if (spec.visible) gtk_widget_show(window);
  if (bridged_) report_startup_step("window-built");
  return {};
}

std::string GtkWebWindow::current_url() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
  return uri ? uri : "";
}

Status GtkWebWindow::on_window(std::function<void(GtkWebWindow&)> operation) {
  return operate_window(shell_, *this, std::move(operation));
}

template <class T>
Result<T> GtkWebWindow::read(std::function<Result<T>(GtkWebWindow&)> reader) {
  return read_window<T>(shell_, *this, std::move(reader));
}

Status GtkWebWindow::show() {
  return on_window([](GtkWebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}

Status GtkWebWindow::hide() {
  return on_window([](GtkWebWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window_)); });
}

Status GtkWebWindow::restore() {
  // Undoes minimizing only; a window hidden by hide() needs show().
  return on_window([](GtkWebWindow& w) { gtk_window_deiconify(w.window_); });
}

Status GtkWebWindow::focus() {
  return on_window([](GtkWebWindow& w) {
    gtk_window_present_with_time(w.window_, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(w.view_.get()));
  });
}

Status GtkWebWindow::set_inner_size(LogicalSize size) {
  return on_window([size](GtkWebWindow& w) {
    // GTK accepts only positive sizes, so a width of 0.4, which rounds to 0, becomes 1.
    const int width = std::max(1, static_cast<int>(std::lround(size.width)));
    const int height = std::max(1, static_cast<int>(std::lround(size.height)));
    // A hidden window takes the size when it is first shown.
    gtk_window_set_default_size(w.window_, width, height);
    gtk_window_resize(w.window_, width, height);
  });
}

Status GtkWebWindow::set_outer_position(LogicalPosition position) {
  return on_window([position](GtkWebWindow& w) {
    gtk_window_move(w.window_, static_cast<int>(std::lround(position.x)),
                    static_cast<int>(std::lround(position.y)));
  });
}

Result<double> GtkWebWindow::scale_factor() {
  return read<double>([](GtkWebWindow& w) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window_)));
  });
}

Result<PhysicalSize> GtkWebWindow::inner_size() {
  return read<PhysicalSize>([](GtkWebWindow& w) -> Result<PhysicalSize> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w.window_, &width, &height);
    // GTK reports logical units, so they are multiplied by the scale: 800 by 600 at scale 2 gives
    // 1600 by 1200. Widening to 64 bits first keeps the product from overflowing an int.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    return PhysicalSize{std::int64_t{width} * scale, std::int64_t{height} * scale};
  });
}

Result<PhysicalPosition> GtkWebWindow::outer_position() {
  return read<PhysicalPosition>([](GtkWebWindow& w) -> Result<PhysicalPosition> {
    int x = 0;
    int y = 0;
    gtk_window_get_position(w.window_, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    return PhysicalPosition{std::int64_t{x} * scale, std::int64_t{y} * scale};
  });
}

void GtkWebWindow::request_close() {
  KAVELO_UI_THREAD_ONLY(shell_);
  // Closing this way leads to on_delete_event, so the host can still keep the window open.
  if (alive()) gtk_window_close(window_);
}

void GtkWebWindow::destroy() {
  KAVELO_UI_THREAD_ONLY(shell_);
  if (!window_) return;
  GtkWidget* window = GTK_WIDGET(window_);
  // Disconnecting first keeps on_destroy from running, so window_gone() is not called on this
  // path. It also matters when the destructor calls this: on_destroy uses shared_from_this(),
  // which throws once the last handle is gone.
  forget_gtk_objects();
  gtk_widget_destroy(window);
}

void GtkWebWindow::forget_gtk_objects() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  window_ = nullptr;
  view_.reset();
  content_.reset();
  outbox_.clear();
}

void GtkWebWindow::deliver_events(const std::vector<std::string>& events) {
  KAVELO_UI_THREAD_ONLY(shell_);
  for (const auto& event : events) outbox_.add(event);
  send_next_batch();
}

namespace {

// Event texts are laid out as valid UTF-8; should one slip through that is not, its bad bytes
// become U+FFFD rather than the batch being refused (a GVariant string must be UTF-8).
GVariant* utf8_string_variant(const std::string& text) {
  // The check goes by length, so it also rejects an embedded NUL, at which g_variant_new_string
  // would stop reading.
  if (g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_string(text.c_str());
  }
  return g_variant_new_take_string(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

}  // namespace

void GtkWebWindow::send_next_batch() {
  const PageBridgeConfig* bridge = shell_.page_bridge();
  if (!alive() || !bridge) return;
  while (auto batch = outbox_.next_batch()) {
    batch_sent_at_.push_back(g_get_monotonic_time());
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "events", utf8_string_variant(*batch));
    webkit_web_view_call_async_javascript_function(
        view_.get(), bridge->delivery_function.c_str(),
        static_cast<gssize>(bridge->delivery_function.size()), g_variant_dict_end(&arguments),
        nullptr, nullptr, nullptr, on_batch_delivered, nullptr);
  }
}

void GtkWebWindow::on_batch_delivered(GObject* view, GAsyncResult* result, gpointer) {
  glib::Error error;  // a page that was not ready simply misses the batch
  const auto value =
      glib::ObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(view), result, error.out()));
  // The page tells how long it spent on the batch; the round trip is the fallback. Evaluations
  // finish in the order they were sent.
  const double page_ms =
      value && jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : -1;
  auto* weak = glib::attached<std::weak_ptr<GtkWebWindow>>(view, kViewWindowKey);
  auto self = weak ? weak->lock() : nullptr;
  if (!self) return;
  gint64 sent_at = g_get_monotonic_time();
  if (!self->batch_sent_at_.empty()) {
    sent_at = self->batch_sent_at_.front();
    self->batch_sent_at_.pop_front();
  }
  if (!self->alive()) return;
  self->outbox_.delivered(std::chrono::microseconds(
      page_ms >= 0 ? static_cast<gint64>(page_ms * 1000) : g_get_monotonic_time() - sent_at));
  self->send_next_batch();
  self->shell_.page_caught_up();
}

gboolean GtkWebWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<GtkWebWindow*>(self);
  auto keep = window.shared_from_this();
  return window.shell_.close_requested(window) == CloseResponse::kKeepOpen ? TRUE : FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<GtkWebWindow*>(self);
  // Keeps the object, and the label passed below, valid even if window_gone() lets go of the last
  // handle.
  auto keep = window.shared_from_this();
  window.forget_gtk_objects();
  window.shell_.window_gone(window.label_);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto& window = *static_cast<GtkWebWindow*>(self);
  // The cast below is valid only for these two kinds of decision. Others, such as what to do with
  // a response, are left to WebKit.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The request holds only a view of this string, so it has to live until allow_navigation()
  // returns.
  const std::string target = uri ? uri : "";
  const NavigationRequest request{
      .target = target,
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
      .bridged_window = window.bridged_,
  };
  if (window.shell_.allow_navigation(request)) return FALSE;
  // A refused navigation must be both ignored and reported as handled; FALSE would let WebKit
  // apply its own default.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<GtkWebWindow*>(self);
  // Events queued for the previous document have nobody to go to.
  if (event == WEBKIT_LOAD_COMMITTED) {
    window.outbox_.clear();
    window.shell_.page_caught_up();
  }
  report_load_changed(window, event);
}

gboolean GtkWebWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self) {
  auto& window = *static_cast<GtkWebWindow*>(self);
  // The window stays alive through the call, even if handling the message closes it.
  auto keep = window.shared_from_this();
  window.shell_.page_message(window, script_message_text(value), reply,
                             jsc_value_get_context(value));
  // TRUE tells WebKit that the answer comes through the reply object handed on above, so no
  // automatic reply is sent.
  return TRUE;
}

gboolean GtkWebWindow::on_open_link_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply*, gpointer self) {
  auto& window = *static_cast<GtkWebWindow*>(self);
  // open_link refuses what is not an openable link; the automatic empty reply is enough.
  (void)window.shell_.open_link(script_message_text(value));
  return FALSE;
}

}  // namespace kavelo::shell
