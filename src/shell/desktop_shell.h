#pragma once
// The shell of the platform this program is built for (GTK + WebKitGTK on Linux).
#include <memory>

#include "core/result.h"
#include "shell/shell.h"

namespace kavelo::shell {

// Makes the shell on the calling thread, which becomes its UI thread. Fails when the toolkit
// cannot start (no display). One shell per process.
Result<std::unique_ptr<Shell>> make_desktop_shell(ShellConfig config);

}  // namespace kavelo::shell
