#include "shell/desktop_shell.h"
#include "shell/webview2_view_win.h"
#include "shell/win32_shell_win.h"

namespace kavelo::shell {

Result<std::unique_ptr<Shell>> make_desktop_shell(ShellConfig config) {
  // Before anything is shown: without a runtime there is nothing to show the page in.
  auto runtime = WebView2Runtime::find();
  if (!runtime) return fail(runtime.error());
  return std::unique_ptr<Shell>(
      new Win32Shell(std::move(config), WindowsShellOptions{webview2_views(std::move(*runtime))}));
}

}  // namespace kavelo::shell
