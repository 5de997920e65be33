#pragma once
// The WebView2 events the shell answers, each read from the SDK's event arguments and decided by
// the portable rules (message_channel.h, page_request.h, navigation.h). Kept apart from the
// controller's set-up (webview2_view_win.cpp) so that tests can hand them doubles of the argument
// interfaces. UI thread.
#include <windows.h>

#include <string_view>

#include "WebView2.h"
#include "shell/message_channel.h"
#include "shell/shell.h"

namespace kavelo::shell {

// What a web message asks; std::monostate when it does not count: a window without the bridge,
// a sender that is not on the embedded origin, or a message that is none of the channel's posts.
PagePost read_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool bridged_window,
                          std::string_view page_origin);

// Answers a request for the embedded page's scheme: the served file with its media type and, on
// page documents, the content policy; anything else not found.
HRESULT answer_web_resource_request(ICoreWebView2Environment* environment,
                                    ICoreWebView2WebResourceRequestedEventArgs* args,
                                    const ShellConfig& config);

// Cancels a navigation the shell refuses; one the user asked for that leaves the window goes to
// the default handler instead (Shell::allow_navigation).
HRESULT judge_navigation(Shell& shell, ICoreWebView2NavigationStartingEventArgs* args,
                         bool bridged_window);

// No page opens a window of its own: every request is handled here, and a link the user asked
// to open goes to the default handler.
HRESULT judge_new_window(Shell& shell, ICoreWebView2NewWindowRequestedEventArgs* args,
                         bool bridged_window);

}  // namespace kavelo::shell
