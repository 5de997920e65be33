/* The engine's floor for the launcher's start-up benchmark: a bare WebKitGTK window that loads
 * the same page from a custom scheme, served from the page folder on disk, and nothing else.
 * Prints "page-loaded" when the page has finished loading and, with KAVELO_STARTUP_STEPS set,
 * "startup STEP SECONDS" (the monotonic clock) at the steps the launcher reports too. With
 * --cpu-drawing the view is drawn as the launcher draws its own page, without hardware
 * acceleration.
 *
 *   bare_webview PAGE_FOLDER [--cpu-drawing] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char* page_folder;

static void report_startup_step(const char* step) {
  static int wanted = -1;
  /* -1 means not looked up yet, so the environment is read once. A variable set to an empty value
     still counts as set. */
  if (wanted < 0) wanted = getenv("KAVELO_STARTUP_STEPS") != NULL;
  if (!wanted) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("startup %s %.6f\n", step, (double)now.tv_sec + (double)now.tv_nsec / 1e9);
  /* Output to a pipe is block-buffered, so without the flush a waiting reader would get the step
     late. */
  fflush(stdout);
}

static const char* media_type(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".svg")) return "image/svg+xml";
  if (g_str_has_suffix(path, ".png")) return "image/png";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  gchar* file = g_build_filename(page_folder, path, NULL);
  gchar* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file, &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    /* The stream takes over contents and releases it with g_free, so only the reference to the
       stream is dropped below. */
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length, media_type(path));
    g_object_unref(stream);
  }
  g_free(file);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)view;
  (void)unused;
  /* Indexed by the enum's value, so the names must stay in WebKitLoadEvent order, from
     WEBKIT_LOAD_STARTED (0) to WEBKIT_LOAD_FINISHED (3). */
  static const char* const steps[] = {"load-started", "load-redirected", "load-committed",
                                      "load-finished"};
  report_startup_step(steps[event]);
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("page-loaded\n");
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  /* Three arguments pass only with the flag, so argc == 3 alone can stand for CPU drawing further
     down. */
  if (argc < 2 || (argc == 3 && strcmp(argv[2], "--cpu-drawing") != 0) || argc > 3) {
    fprintf(stderr, "usage: bare_webview PAGE_FOLDER [--cpu-drawing]\n");
    return 2;
  }
  page_folder = argv[1];
  report_startup_step("main");
  gtk_init(NULL, NULL);
  report_startup_step("gtk-ready");

  gchar* data = g_build_filename(g_get_user_data_dir(), "bare-webview", NULL);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "bare-webview", NULL);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  report_startup_step("engine-context-ready");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  /* The context can only be given at construction, and "bare" is registered on this one, not on
     the default context. */
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  if (argc == 3) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  /* Connected before the load is requested, so that its first state is reported too. */
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  /* Closing the window is what ends gtk_main; the process keeps running after "page-loaded". */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  report_startup_step("window-built");
  gtk_main();
  return 0;
}
