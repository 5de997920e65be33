#pragma once
// The WebView2 views of the shell's windows: one environment for all (made once, at the first
// window), and one controller per window, made as soon as the environment is there, sized with the
// window's client area. The events each view answers are decided in webview2_adapter_win.cpp.
#include <memory>

#include "shell/webview2_runtime_win.h"
#include "shell/win32_shell_win.h"

namespace kavelo::shell {

ViewMaker webview2_views(std::shared_ptr<WebView2Runtime> runtime);

}  // namespace kavelo::shell
