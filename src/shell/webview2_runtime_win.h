#pragma once
// The WebView2 runtime as kavelo.exe finds it: WebView2Loader.dll, shipped beside the program and
// loaded from there at run time, and the runtime installed on the system that it locates. The
// runtime is not part of the program; where it is missing the launcher cannot show its page and
// says what to install.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "core/result.h"
#include "shell/com_object_win.h"
#include "shell/shell.h"

namespace kavelo::shell {

// Where the user gets the runtime.
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// What the user reads when no runtime is installed, or the loader beside the program is missing;
// `detail` is the system's account of it.
std::string missing_runtime_text(std::string_view detail);
// What the user reads when the runtime stopped or could not start while the launcher ran.
std::string failed_runtime_text(std::string_view detail);

class WebView2Runtime {
 public:
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

  // Loads WebView2Loader.dll from the running executable's folder (never from the search path)
  // and asks it for an installed runtime. Fails with missing_runtime_text().
  static Result<std::shared_ptr<WebView2Runtime>> find();

  // The installed runtime's version, as the loader reports it.
  const std::string& version() const { return version_; }

  // Starts making the environment all windows share: the page's private scheme registered as a
  // secure scheme with a host, so that its origin (and the local storage kept under it) stays the
  // same from run to run; the browser's data under <local data>/<program>/webview. `done` runs on
  // the UI thread, through its message loop, with the environment or a failure's text.
  void create_environment(const ShellConfig& config,
                          std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done) const;

 private:
  WebView2Runtime(HMODULE loader, CreateEnvironment create, std::string version)
      : loader_(loader), create_(create), version_(std::move(version)) {}

  HMODULE loader_;  // kept loaded for the life of the process
  CreateEnvironment create_;
  std::string version_;
};

}  // namespace kavelo::shell
