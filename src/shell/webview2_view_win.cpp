/*
 * Gives each shell window a WebView2 view, built in two asynchronous steps: the shared
 * environment, then the window's own controller. Windows that ask before the environment exists
 * wait in a queue. Once a controller arrives, settings, scripts and event handlers are put in
 * place before the first navigation. Calls made earlier are either remembered, as the bounds are,
 * or dropped, as posted messages are. Event handlers pass the SDK's arguments to the adapter
 * functions and stop acting once the view is closed.
 */
#include "shell/webview2_view_win.h"

#include <vector>

#include "core/windows_text.h"
#include "shell/page_scripts.h"
#include "shell/webview2_adapter_win.h"

namespace kavelo::shell {

namespace {

// The environment all windows share, made at the first window. UI thread.
class SharedEnvironment {
 public:
  explicit SharedEnvironment(std::shared_ptr<WebView2Runtime> runtime)
      : runtime_(std::move(runtime)) {}

  // Runs `use` with the environment once it exists (at once when it does). A failure to make it
  // ends the launcher through the shell.
  void when_ready(Win32Shell& shell, std::function<void(ICoreWebView2Environment*)> use) {
    // `use` may therefore run before this returns or much later, and callers must be ready for
    // both.
    if (environment_) return use(environment_.Get());
    waiting_.push_back(std::move(use));
    // Tests `started_` rather than the environment, which is still null while creation is under
    // way. If two windows open in that time, both wait in the queue but one environment is made.
    // The flag is not cleared after a failure, so creation is not tried again.
    if (started_) return;
    // Set, like the queue entry, before the call below, because a creation that fails at once
    // reports back before that call returns.
    started_ = true;
    runtime_->create_environment(shell.config(),
                                 [this, &shell](Result<ComPtr<ICoreWebView2Environment>> made) {
                                   // The callback holds this object and the shell by plain pointer
                                   // and reference, so both must outlive the creation.
                                   if (!made) return shell.runtime_failed(made.error());
                                   environment_ = std::move(*made);
                                   // The queue is moved out before it is run. A `use` that calls
                                   // when_ready again finds the environment set and runs directly,
                                   // without touching the list being walked.
                                   for (auto& use_it : std::exchange(waiting_, {}))
                                     use_it(environment_.Get());
                                 });
  }

 private:
  std::shared_ptr<WebView2Runtime> runtime_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::vector<std::function<void(ICoreWebView2Environment*)>> waiting_;
  bool started_ = false;
};

// An external address is used as it stands. An embedded path is joined to the page origin with
// exactly one slash added if it lacks a leading one: "index.html" becomes origin + "/index.html",
// and "/index.html" is left alone.
std::string page_address(const ShellConfig& config, const WindowContent& content) {
  if (auto* url = std::get_if<ExternalUrl>(&content)) return url->url;
  std::string path = std::get<EmbeddedPage>(content).path;
  if (!path.starts_with('/')) path.insert(0, "/");
  return config.page_origin + path;
}

// One window's controller and web view. Its callbacks hold it weakly: a window that is gone
// before the controller arrives closes the controller at once.
class ViewCore : public std::enable_shared_from_this<ViewCore> {
 public:
  // Copies what it needs from the spec, because the controller arrives after the spec may be gone.
  // Nothing here touches WebView2; the address and scripts wait for attach().
  ViewCore(Win32WebWindow& window, const WindowSpec& spec)
      : window_(window),
        bridged_(spec.page_bridge),
        embedded_(std::holds_alternative<EmbeddedPage>(spec.content)),
        address_(wide_from_utf8(page_address(window.shell().config(), spec.content))) {
    // Every document-creation script runs in every frame unless told otherwise; these belong to
    // the top-level document only. The channel comes first, then the bridge over it, the link
    // interception and the window's own scripts, in that order.
    if (const PageBridgeConfig* bridge = window.shell().page_bridge(); bridge && bridged_) {
      scripts_.push_back(message_channel_script(bridge->delivery_function));
      scripts_.push_back(bridge->page_script);
      scripts_.push_back(link_interception_script(message_channel_link_transport()));
    }
    // Added whether or not the window has the bridge.
    for (const auto& script : spec.init_scripts) scripts_.push_back(script);
  }

  // Asks for this window's controller; attach() continues when it arrives. The view must already
  // be owned by a shared_ptr, or weak_from_this() would yield an empty pointer.
  void start(ICoreWebView2Environment* environment) {
    // The window may have been closed while it waited for the environment.
    if (closed_) return;
    environment_ = environment;
    auto weak = weak_from_this();
    auto created =
        KAVELO_CALLBACK(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                          auto self = weak.lock();
                          // Covers a view already destroyed and one that is closed but still held
                          // somewhere. A controller that arrives for either has no owner, so it is
                          // closed here.
                          if (!self || self->closed_) {
                            if (controller) controller->Close();
                            return S_OK;
                          }
                          if (FAILED(result) || !controller) {
                            self->window_.shell().runtime_failed(
                                failed_runtime_text("the view of a window could not be made"));
                            return S_OK;
                          }
                          self->attach(controller);
                          return S_OK;
                        });
    // Creation can also be refused on the spot; the failure is then reported here and not by the
    // handler.
    if (FAILED(environment->CreateCoreWebView2Controller(window_.hwnd(), created.Get()))) {
      window_.shell().runtime_failed(failed_runtime_text("the view of a window could not be made"));
    }
  }

  // The size is kept even without a controller, so that attach() can apply the latest one.
  void resize(const RECT& client) {
    bounds_ = client;
    if (controller_) controller_->put_Bounds(bounds_);
  }
  void focus() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  // Empty until the web view exists, after close(), and when the address cannot be read.
  std::string current_url() const {
    if (!webview_) return {};
    TaskString source;
    if (FAILED(webview_->get_Source(source.put()))) return {};
    return lossy_utf8_from_wide(source.view());
  }
  // A message posted before the web view exists or after it is closed is dropped, not queued.
  void post_json(const std::string& json) {
    if (webview_) webview_->PostWebMessageAsJson(wide_from_utf8(json).c_str());
  }
  void post_string(const std::string& text) {
    if (webview_) webview_->PostWebMessageAsString(wide_from_utf8(text).c_str());
  }
  // The flag goes first, so that handlers triggered during the shutdown find the view closed and
  // do nothing. Calling this twice is harmless: the second time the pointers are already null.
  // That matters because the WebView2View destructor calls it again after an explicit close().
  void close() {
    closed_ = true;
    if (controller_) controller_->Close();
    controller_.Reset();
    webview_.Reset();
    environment_.Reset();
  }

 private:
  // The order matters: settings, scripts and handlers must be in place before Navigate, or the
  // first document could load without its scripts and its requests and navigation go unanswered.
  void attach(ICoreWebView2Controller* controller) {
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
      return window_.shell().runtime_failed(
          failed_runtime_text("the view of a window could not be made"));
    }
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(&settings))) {
      // Only the bridged page talks to the host; a remote page's posts go nowhere.
      settings->put_IsWebMessageEnabled(bridged_ ? TRUE : FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
#ifdef NDEBUG
      // Release builds switch the developer tools off; other builds keep the runtime's default.
      settings->put_AreDevToolsEnabled(FALSE);
#endif
    }
    // Registered in list order, which keeps the channel ahead of the bridge that uses it. No
    // completion handler is passed, so the scripts' identifiers are not kept and they stay for the
    // life of the view.
    for (const auto& script : scripts_) {
      webview_->AddScriptToExecuteOnDocumentCreated(wide_from_utf8(top_frame_only(script)).c_str(),
                                                    nullptr);
    }
    subscribe();
    // Applies the last size that resize() recorded while there was no controller; with none
    // recorded the rectangle is empty.
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(TRUE);
    webview_->Navigate(address_.c_str());
  }

  // A handler of `Interface` that runs `body(view, args)` while the view is open.
  template <class Interface, class Body>
  ComPtr<Interface> handler(REFIID iid, Body body) {
    // The handler holds the view weakly. A strong pointer would form a cycle: the view owns the
    // web view, which owns its handlers, which would own the view.
    return make_callback<Interface>(
        iid, [weak = weak_from_this(), body](ICoreWebView2*, auto* args) -> HRESULT {
          auto self = weak.lock();
          // An event that arrives after closing is reported as handled without running the body.
          if (!self || self->closed_) return S_OK;
          return body(*self, args);
        });
  }
// The temporary ComPtr lives until the end of the enclosing add_ call, and the web view takes its
// own reference there, so the raw pointer is valid as long as it is needed.
#define KAVELO_VIEW_HANDLER(Interface, ...) handler<Interface>(IID_##Interface, __VA_ARGS__).Get()

  void subscribe() {
    // One token serves all the registrations and is overwritten by each. Handlers are not removed
    // one by one; they go with the web view.
    EventRegistrationToken token{};
    const ShellConfig& config = window_.shell().config();
    if (embedded_ && !config.page_scheme.empty()) {
      // Only the window of the embedded page reaches its files; the scheme admits no other
      // origin either.
      webview_->AddWebResourceRequestedFilter(wide_from_utf8(config.page_scheme + "://*").c_str(),
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      // The event is raised for addresses that match a filter, so both calls are needed. The
      // answer is built with `environment_`, which is why the view keeps the environment after the
      // controller is made.
      webview_->add_WebResourceRequested(
          KAVELO_VIEW_HANDLER(ICoreWebView2WebResourceRequestedEventHandler,
                              [](ViewCore& view, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                return answer_web_resource_request(view.environment_.Get(), args,
                                                                   view.window_.shell().config());
                              }),
          &token);
    }
    // Subscribed for every window; `bridged_` is passed along so that read_web_message can turn
    // away posts from a window without the bridge. page_post is called even when the result is
    // empty.
    webview_->add_WebMessageReceived(
        KAVELO_VIEW_HANDLER(ICoreWebView2WebMessageReceivedEventHandler,
                            [](ViewCore& view, ICoreWebView2WebMessageReceivedEventArgs* args) {
                              view.window_.page_post(read_web_message(
                                  args, view.bridged_, view.window_.shell().config().page_origin));
                              return S_OK;
                            }),
        &token);
    // The target is judged before the navigation proceeds, the first one from attach() included.
    webview_->add_NavigationStarting(
        KAVELO_VIEW_HANDLER(ICoreWebView2NavigationStartingEventHandler,
                            [](ViewCore& view, ICoreWebView2NavigationStartingEventArgs* args) {
                              return judge_navigation(view.window_.shell(), args, view.bridged_);
                            }),
        &token);
    webview_->add_NewWindowRequested(
        KAVELO_VIEW_HANDLER(ICoreWebView2NewWindowRequestedEventHandler,
                            [](ViewCore& view, ICoreWebView2NewWindowRequestedEventArgs* args) {
                              return judge_new_window(view.window_.shell(), args, view.bridged_);
                            }),
        &token);
    // Raised when a new document starts to load in place of the old one, which is when the window
    // must learn that its former page is gone.
    webview_->add_ContentLoading(
        KAVELO_VIEW_HANDLER(ICoreWebView2ContentLoadingEventHandler,
                            [](ViewCore& view, ICoreWebView2ContentLoadingEventArgs*) {
                              view.window_.page_replaced();
                              return S_OK;
                            }),
        &token);
    webview_->add_ProcessFailed(
        KAVELO_VIEW_HANDLER(ICoreWebView2ProcessFailedEventHandler,
                            [](ViewCore& view, ICoreWebView2ProcessFailedEventArgs* args) {
                              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                              args->get_ProcessFailedKind(&kind);
                              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                                // Nothing of the web view works any more: said, not left hanging.
                                view.window_.shell().runtime_failed(
                                    failed_runtime_text("the browser process ended"));
                              } else if (kind ==
                                         COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
                                // The page's own process ended: the page starts again rather than
                                // stay blank.
                                view.webview_->Reload();
                              }
                              // Other kinds of process failure are left to the runtime, with no
                              // action here.
                              return S_OK;
                            }),
        &token);
  }
#undef KAVELO_VIEW_HANDLER

  // A plain reference: the window must outlive its open view. Callbacks check `closed_` before
  // they use it, so the view has to be closed before the window goes.
  Win32WebWindow& window_;
  const bool bridged_;
  const bool embedded_;
  const std::wstring address_;
  std::vector<std::string> scripts_;
  // The last client area given to resize(), in the window's client coordinates.
  RECT bounds_{};
  bool closed_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
};

// The view the window owns. It holds the one lasting strong reference to the core, since callbacks
// keep weak ones; when it is destroyed, pending callbacks find nothing to act on.
class WebView2View final : public WindowView {
 public:
  explicit WebView2View(std::shared_ptr<ViewCore> core) : core_(std::move(core)) {}
  // Closes explicitly rather than relying on the core's destruction, as a running callback may
  // hold the core a little longer.
  ~WebView2View() override { core_->close(); }
  void resize(const RECT& client) override { core_->resize(client); }
  void focus() override { core_->focus(); }
  std::string current_url() const override { return core_->current_url(); }
  void post_json(const std::string& json) override { core_->post_json(json); }
  void post_string(const std::string& text) override { core_->post_string(text); }
  void close() override { core_->close(); }

 private:
  std::shared_ptr<ViewCore> core_;
};

}  // namespace

// The returned maker captures the shared environment, so copies of the maker use the same one and
// it lives as long as any of them.
ViewMaker webview2_views(std::shared_ptr<WebView2Runtime> runtime) {
  auto environment = std::make_shared<SharedEnvironment>(std::move(runtime));
  return
      [environment](Win32WebWindow& window, const WindowSpec& spec) -> std::unique_ptr<WindowView> {
        auto core = std::make_shared<ViewCore>(window, spec);
        // If the environment exists already, start() runs inside this call, before the window has
        // received its view. Otherwise the queue holds the core weakly, so a waiting entry does
        // not keep a closed window's view alive.
        environment->when_ready(
            window.shell(), [weak = std::weak_ptr<ViewCore>(core)](ICoreWebView2Environment* made) {
              if (auto core = weak.lock()) core->start(made);
            });
        return std::make_unique<WebView2View>(std::move(core));
      };
}

}  // namespace kavelo::shell
