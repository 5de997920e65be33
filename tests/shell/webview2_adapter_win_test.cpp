// The WebView2 events the shell answers, handed doubles of the SDK's argument interfaces (no
// runtime runs here): which messages count, what the page's scheme answers, and what navigations
// and new windows get.
#include "shell/webview2_adapter_win.h"

#include <gtest/gtest.h>

#include "core/windows_text.h"
#include "shell/com_object_win.h"
#include "support/fake_shell.h"

namespace kavelo::shell {
namespace {

// Doubles of WebView2's argument objects carry a prepared address, message or user flag into the
// shell's functions and record what those set in return. The tests build a double with make(),
// pass its raw pointer to the function, then read the double's public fields or the links noted by
// the fake shell. Strings are handed out as copies in COM task memory, which the receiver has to
// free, as with the SDK's own getters.
HRESULT give(std::string_view text, LPWSTR* out) {
  *out = task_memory_copy(wide_from_utf8(text));
  return S_OK;
}

// The IUnknown of a double that implements one interface.
#define KAVELO_DOUBLE(Interface)                                             \
  KAVELO_COM_UNKNOWN                                                         \
  void* interface_for(REFIID iid) {                                          \
    return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_##Interface) \
               ? static_cast<Interface*>(this)                               \
               : nullptr;                                                    \
  }

// A message as the shell receives it: the address of the page that posted it, and the posted value
// as JSON. Both are given back exactly as the test wrote them.
class Message final : public ICoreWebView2WebMessageReceivedEventArgs, public ComObject<Message> {
 public:
  Message(std::string_view source, std::string_view json) : source_(source), json_(json) {}
  KAVELO_DOUBLE(ICoreWebView2WebMessageReceivedEventArgs)
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return give(json_, json);
  }
  // WebView2 likewise refuses this call for a message that is not a plain string. Code under test
  // therefore has to read the JSON form.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_INVALIDARG; }

 private:
  std::string source_;
  std::string json_;
};

// Keeps what the shell passed when it created the response. The tests read the fields directly, so
// the interface's own getters and setters are left unimplemented, and a shell that came to rely on
// one would get an error.
class Response final : public ICoreWebView2WebResourceResponse, public ComObject<Response> {
 public:
  // Storing the stream in a ComPtr adds a reference, so the body can still be read after the shell
  // has released its own.
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content(content), status(status), reason(std::move(reason)), headers(std::move(headers)) {}
  KAVELO_DOUBLE(ICoreWebView2WebResourceResponse)
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }

  // Reads in pieces of up to 4096 bytes until a read fails or brings nothing. It starts where the
  // stream stands, so the shell must hand it over positioned at the beginning, and a second call
  // would give an empty text.
  std::string body() {
    std::string text;
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
      text.append(buffer, got);
    return text;
  }

  ComPtr<IStream> content;
  int status;
  std::wstring reason;
  std::wstring headers;
};

// Only what the shell asks of the environment while it runs: responses.
class Environment final : public ICoreWebView2Environment, public ComObject<Environment> {
 public:
  KAVELO_DOUBLE(ICoreWebView2Environment)
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // The new object's first reference passes to the caller through the out pointer, as COM expects.
  // Reason and headers must not be null, since they are turned into std::wstring.
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, reason, headers);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
};

// Offers the address and a fixed GET method; the remaining calls answer E_NOTIMPL.
class Request final : public ICoreWebView2WebResourceRequest, public ComObject<Request> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  KAVELO_DOUBLE(ICoreWebView2WebResourceRequest)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give("GET", method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }

 private:
  std::string uri_;
};

// Pairs a request with the place for its answer. The shell reads the first through get_Request and
// fills the second through put_Response.
class ResourceRequested final : public ICoreWebView2WebResourceRequestedEventArgs,
                                public ComObject<ResourceRequested> {
 public:
  // Attach takes over the reference the new object starts with. Assigning the pointer would add a
  // second one that nobody releases.
  explicit ResourceRequested(std::string uri) { request.Attach(new Request(std::move(uri))); }
  KAVELO_DOUBLE(ICoreWebView2WebResourceRequestedEventArgs)
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    // CopyTo adds a reference for the caller, who has to release it; the double keeps its own.
    return request.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return response.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
    // The assignment adds a reference, so the response outlives the shell's own pointer and can be
    // examined after the call.
    response = given;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT*) override {
    return E_NOTIMPL;
  }

  ComPtr<ICoreWebView2WebResourceRequest> request;
  // Null until the shell answers, which lets a test tell "no answer" from an answer with an error
  // status.
  ComPtr<ICoreWebView2WebResourceResponse> response;
};

// Carries the target and whether the user started the navigation, the two facts the tests vary. It
// always reports that there was no redirect.
class NavigationStarting final : public ICoreWebView2NavigationStartingEventArgs,
                                 public ComObject<NavigationStarting> {
 public:
  NavigationStarting(std::string uri, bool user) : uri_(std::move(uri)), user_(user) {}
  KAVELO_DOUBLE(ICoreWebView2NavigationStartingEventArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    *redirected = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancelled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }

  // Starts as FALSE, so a navigation the shell leaves alone reads as allowed, just as in WebView2.
  BOOL cancelled = FALSE;

 private:
  std::string uri_;
  BOOL user_;
};

// Records both ways a shell can respond to a page asking for a window: marking the request
// handled, or supplying a window for it.
class NewWindowRequested final : public ICoreWebView2NewWindowRequestedEventArgs,
                                 public ComObject<NewWindowRequested> {
 public:
  NewWindowRequested(std::string uri, bool user) : uri_(std::move(uri)), user_(user) {}
  KAVELO_DOUBLE(ICoreWebView2NewWindowRequestedEventArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    // Only the fact that a window was supplied is kept, not the window.
    given_window = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }

  // If this stays FALSE, WebView2 opens a window of its own. Refusing one therefore means setting
  // handled without supplying a window.
  BOOL handled = FALSE;
  bool given_window = false;

 private:
  std::string uri_;
  BOOL user_;
};

// The returned ComPtr owns the object's first reference, so the double lives as long as that
// pointer. When make() is used inside a call's arguments, the temporary lasts until the whole
// expression ends, which keeps the pointer from Get() valid during the call.
template <class Double, class... Args>
ComPtr<Double> make(Args&&... args) {
  ComPtr<Double> made;
  made.Attach(new Double(std::forward<Args>(args)...));
  return made;
}

constexpr std::string_view kOrigin = "kavelo://localhost";
// The text member is itself JSON, escaped into a string. Reading the post removes one layer and
// gives {"id":1,"cmd":"load_token"} for call 3.
constexpr std::string_view kCall = R"({"call":3,"text":"{\"id\":1,\"cmd\":\"load_token\"}"})";

// First shows that a proper message is accepted, so that the refusals below can be put down to
// what each of them changes.
TEST(WebView2Adapter, OnlyTheBridgedPagesOwnPostsCount) {
  auto heard =
      read_web_message(make<Message>("kavelo://localhost/index.html", kCall).Get(), true, kOrigin);
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(heard));
  EXPECT_EQ(std::get<BridgeCall>(heard).text, R"({"id":1,"cmd":"load_token"})");

  // Each row differs from the accepted message in one respect: the source, the bridge flag or the
  // content.
  const struct {
    const char* source;
    bool bridged;
    std::string_view json;
  } dropped[] = {
      {"https://example.com/", true, kCall},               // a page of another origin
      {"kavelo://localhost.example.com/", true, kCall},    // a look-alike host
      {"kavelo://localhost/index.html", false, kCall},     // the dashboard: no bridge
      {"kavelo://localhost/index.html", true, R"("hi")"},  // not one of the channel's posts
  };
  for (const auto& message : dropped) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read_web_message(
        make<Message>(message.source, std::string(message.json)).Get(), message.bridged, kOrigin)))
        << message.source << " " << message.json;
  }
}

// Follows a request through the whole path, from the address in the event to the response object
// placed on it.
TEST(WebView2Adapter, ThePagesSchemeIsAnsweredWithTheFileAndItsPolicy) {
  ShellConfig config;
  config.page_origin = std::string(kOrigin);
  config.serve_page = [](std::string_view path) -> std::optional<PageResource> {
    if (path != "/index.html") return std::nullopt;
    return PageResource{"<!doctype html>", "text/html", "default-src 'self'; script-src 'sha'"};
  };
  auto environment = make<Environment>();

  // The query is there to show that it does not take part in finding the file, as the
  // configuration knows the plain path alone.
  auto page = make<ResourceRequested>("kavelo://localhost/index.html?x=1");
  ASSERT_EQ(answer_web_resource_request(environment.Get(), page.Get(), config), S_OK);
  // The cast holds because the environment double makes nothing but Response objects. A null
  // pointer stays null through it and is caught by the next check.
  auto* served = static_cast<Response*>(page->response.Get());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->headers,
            L"Content-Type: text/html\r\n"
            L"Content-Security-Policy: default-src 'self'; script-src 'sha'\r\n");
  EXPECT_EQ(served->body(), "<!doctype html>");

  // One address has an unknown path, the other a known path on a foreign host. Both calls still
  // return S_OK: a missing file is an answer with status 404, not a failed call.
  for (const char* missing : {"kavelo://localhost/nothing.png", "kavelo://other/index.html"}) {
    auto request = make<ResourceRequested>(missing);
    ASSERT_EQ(answer_web_resource_request(environment.Get(), request.Get(), config), S_OK);
    auto* answer = static_cast<Response*>(request->response.Get());
    ASSERT_TRUE(answer) << missing;
    EXPECT_EQ(answer->status, 404) << missing;
    EXPECT_EQ(answer->reason, L"Not Found");
  }
}

// The last argument of judge_navigation tells whether the window has the bridge. The fake shell
// collects the links that were passed on to the default handler.
TEST(WebView2Adapter, NavigationsLeavingTheBridgedPageAreCancelledAndClicksOpenOutside) {
  test::FakeShell shell;
  auto inside = make<NavigationStarting>("kavelo://localhost/index.html", false);
  judge_navigation(shell, inside.Get(), true);
  EXPECT_FALSE(inside->cancelled);

  auto clicked = make<NavigationStarting>("https://example.com/docs", true);
  judge_navigation(shell, clicked.Get(), true);
  EXPECT_TRUE(clicked->cancelled);
  // Cancelled like the clicked one, but without a user's click behind it, so it must not reach the
  // default handler.
  auto scripted = make<NavigationStarting>("https://example.com/other", false);
  judge_navigation(shell, scripted.Get(), true);
  EXPECT_TRUE(scripted->cancelled);
  // The exact list covers both directions: the clicked link was opened once, and neither the
  // inside nor the scripted navigation was.
  EXPECT_EQ(shell.opened_links, (std::vector<std::string>{"https://example.com/docs"}));

  // The dashboard browses its service's pages itself.
  auto dashboard = make<NavigationStarting>("https://example.com/next", false);
  // The same kind of unclicked web navigation that was cancelled above passes here, since this
  // window has no bridge.
  judge_navigation(shell, dashboard.Get(), false);
  EXPECT_FALSE(dashboard->cancelled);
}

// Runs the same three requests with and without the bridge, as the verdict on new windows must not
// depend on it.
TEST(WebView2Adapter, NoPageOpensAWindowAndAClickedLinkGoesToTheDefaultHandler) {
  test::FakeShell shell;
  for (bool bridged : {true, false}) {
    // The flag becomes part of the address, 1 for the bridged pass and 0 for the other, so the
    // final list shows which pass opened what.
    auto clicked = make<NewWindowRequested>("https://example.com/" + std::to_string(bridged), true);
    judge_new_window(shell, clicked.Get(), bridged);
    EXPECT_TRUE(clicked->handled);
    EXPECT_FALSE(clicked->given_window);
    auto scripted = make<NewWindowRequested>("https://example.com/popup", false);
    judge_new_window(shell, scripted.Get(), bridged);
    EXPECT_TRUE(scripted->handled);
    // A click alone is not enough: the file address is marked handled, so no window appears, and
    // it must be absent from the opened links too.
    auto unsafe = make<NewWindowRequested>("file:///C:/Windows/win.ini", true);
    judge_new_window(shell, unsafe.Get(), bridged);
    EXPECT_TRUE(unsafe->handled);
  }
  // Six requests were made and two links opened, the clicked web link of each pass, in the order
  // of the loop.
  EXPECT_EQ(shell.opened_links,
            (std::vector<std::string>{"https://example.com/1", "https://example.com/0"}));
}

}  // namespace
}  // namespace kavelo::shell
