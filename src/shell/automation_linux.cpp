// Test builds only (KAVELO_WEBDRIVER): WebDriver sessions and what the tests read on standard
// output. Release builds have none of this (automation_linux.h).
#ifdef KAVELO_WEBDRIVER

#include "shell/automation_linux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "shell/gtk_shell_linux.h"

namespace kavelo::shell {

namespace {

using InfoPtr =
    glib::RefPtr<WebKitApplicationInfo,
                 glib::CountedRefs<webkit_application_info_ref, webkit_application_info_unref>>;

}  // namespace

// Both signal handlers get this object as a bare pointer and nothing here disconnects them, so it
// has to stay alive for as long as the context or a session can emit. Automation is allowed before
// the control channel starts.
ShellAutomation::ShellAutomation(GtkShell& shell) : shell_(shell) {
  // A WebDriver (WebKitWebDriver) starts the program with "--automation": its first session gets
  // the main window, so the tests drive the page a person sees; later sessions get views of their
  // own in new windows.
  const auto arguments = own_arguments();
  started_by_webdriver_ =
      std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
  WebKitWebContext* context = shell_.web_context();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        // The wrapper takes over the reference that the constructor function returns and drops it
        // when the handler ends.
        const auto info = InfoPtr::adopt(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), g_get_prgname());
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer automation) {
                           return static_cast<ShellAutomation*>(automation)->session_view();
                         }),
                         self);
      }),
      this);
  start_test_control();
}

WebKitWebView* ShellAutomation::session_view() {
  // The flag is set only once a live window was found. A first session that finds none gets a new
  // window, and a later one can still be given the main window.
  if (started_by_webdriver_ && !main_window_handed_) {
    if (GtkWebWindow* main = shell_.live_bridged_window()) {
      main_window_handed_ = true;
      return main->web_view();
    }
  }
  // The counter moves only on this path, so the first extra window is "automation-1" even when the
  // main window went to an earlier session. A failed build still uses up its number.
  WindowSpec spec{.label = "automation-" + std::to_string(++sessions_),
                  .title = g_get_prgname(),
                  .content = ExternalUrl{"about:blank"},
                  .inner_size = {1040, 720},
                  .min_inner_size = std::nullopt,
                  .placement = DefaultPlacement{},
                  .visible = true,
                  .init_scripts = {},
                  .page_bridge = false};
  auto window = std::make_shared<GtkWebWindow>(shell_, spec);
  if (!window->build(spec, true)) return nullptr;
  // Fetched before the move below, which leaves the local pointer empty.
  WebKitWebView* view = window->web_view();
  shell_.adopt_window(std::move(window));
  // The session closes its browsing context through the view.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     // Destroys the whole top-level window, since removing the view alone would
                     // leave an empty frame.
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);
  return view;
}

void prepare_view_for_tests(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, TRUE);
}

void report_load_changed(const GtkWebWindow& window, WebKitLoadEvent event) {
  if (window.bridged()) {
    // Indexed by the event's numeric value, so the order must match WebKitLoadEvent:
    // WEBKIT_LOAD_COMMITTED is 2 and gives "load-committed".
    static constexpr const char* kSteps[] = {"load-started", "load-redirected", "load-committed",
                                             "load-finished"};
    report_startup_step(kSteps[event]);
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("page-loaded %s %s\n", window.label().c_str(), window.current_url().c_str());
    // Standard output to a pipe is block-buffered, so without the flush a waiting test would not
    // see the line in time.
    std::fflush(stdout);
  }
}

void report_startup_step(const char* step) {
  // Read once, at the first call from whichever thread comes first; later changes to the
  // environment have no effect.
  static const bool wanted = std::getenv("KAVELO_STARTUP_STEPS") != nullptr;
  if (!wanted) return;
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::printf("startup %s %.6f\n", step, now);
  std::fflush(stdout);
}

}  // namespace kavelo::shell

#endif
