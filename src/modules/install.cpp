#include "modules/install.h"

namespace kavelo::modules {

Status install_module(const InstallRequest&, EventSink&) {
  return fail("install: not built yet");
}

}  // namespace kavelo::modules
