// Stand-in for module installs in a build without the HTTP, digest and archive libraries.
#include "modules/install.h"

namespace kavelo::modules {

Status install_module(const InstallRequest&, EventSink&) {
  return fail("install_module: not available in this build");
}

}  // namespace kavelo::modules
