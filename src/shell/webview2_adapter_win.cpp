/*
 * Turns WebView2 event arguments into plain strings and flags, hands these to the portable rules,
 * and writes the verdict back into the arguments. Navigations and new windows end in
 * Shell::allow_navigation, resource requests in answer_page_request, messages in read_page_post.
 * No state is kept between calls.
 */
#include <windows.h>

#include <shlwapi.h>

#include "shell/webview2_adapter_win.h"

#include "core/windows_text.h"
#include "shell/com_object_win.h"
#include "shell/page_request.h"

namespace kavelo::shell {

namespace {

// A string the SDK hands out, as UTF-8; empty when it cannot be read.
template <class Getter>
std::string read_string(Getter&& getter) {
  TaskString text;
  if (FAILED(getter(text.put()))) return {};
  return lossy_utf8_from_wide(text.view());
}

// Comparing with FALSE turns a BOOL, which may hold any non-zero integer, into a proper bool.
NavigationRequest navigation_request(const std::string& target, BOOL user_initiated,
                                     bool new_window, bool bridged_window) {
  return NavigationRequest{.target = target,
                           .new_window = new_window,
                           .user_gesture = user_initiated != FALSE,
                           .bridged_window = bridged_window};
}

}  // namespace

PagePost read_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool bridged_window,
                          std::string_view page_origin) {
  // The sender is judged before the message body is fetched, so a refused sender's JSON is not
  // even read. A source that cannot be read reaches the check as an empty string.
  const std::string source = read_string([&](LPWSTR* out) { return args->get_Source(out); });
  if (!accepts_page_message(bridged_window, source, page_origin)) return {};
  return read_page_post(read_string([&](LPWSTR* out) { return args->get_WebMessageAsJson(out); }));
}

HRESULT answer_web_resource_request(ICoreWebView2Environment* environment,
                                    ICoreWebView2WebResourceRequestedEventArgs* args,
                                    const ShellConfig& config) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (HRESULT result = args->get_Request(&request); FAILED(result)) return result;
  const std::string url = read_string([&](LPWSTR* out) { return request->get_Uri(out); });
  const PageAnswer answer = answer_page_request(url, config);
  ComPtr<IStream> body;
  // SHCreateMemStream copies the bytes, so the stream does not depend on `answer` staying alive.
  // It returns a reference the caller owns, which Attach takes over without adding another.
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                static_cast<UINT>(answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT made = environment->CreateWebResourceResponse(
      body.Get(), answer.status, wide_from_utf8(answer.reason).c_str(),
      wide_from_utf8(answer.headers).c_str(), &response);
  if (FAILED(made)) return made;
  return args->put_Response(response.Get());
}

HRESULT judge_navigation(Shell& shell, ICoreWebView2NavigationStartingEventArgs* args,
                         bool bridged_window) {
  const std::string target = read_string([&](LPWSTR* out) { return args->get_Uri(out); });
  // Stays FALSE if the getter fails, so such a navigation does not count as the user's.
  BOOL user_initiated = FALSE;
  args->get_IsUserInitiated(&user_initiated);
  if (shell.allow_navigation(navigation_request(target, user_initiated, false, bridged_window))) {
    return S_OK;
  }
  return args->put_Cancel(TRUE);
}

HRESULT judge_new_window(Shell& shell, ICoreWebView2NewWindowRequestedEventArgs* args,
                         bool bridged_window) {
  // Handled with no new window given: the webview opens none.
  if (HRESULT handled = args->put_Handled(TRUE); FAILED(handled)) return handled;
  const std::string target = read_string([&](LPWSTR* out) { return args->get_Uri(out); });
  BOOL user_initiated = FALSE;
  args->get_IsUserInitiated(&user_initiated);
  (void)shell.allow_navigation(navigation_request(target, user_initiated, true, bridged_window));
  // The verdict is dropped because the request was already marked handled above; allow_navigation
  // is called here for what it does with the link, not for its answer.
  return S_OK;
}

}  // namespace kavelo::shell
