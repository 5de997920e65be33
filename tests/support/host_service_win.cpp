/*
 * Builds the description of the service from environment variables on the first call and hands out
 * the same object afterwards.
 */
#include "support/host_service.h"

#include <optional>

#include "core/environment.h"

namespace kavelo::test {

const HostService* host_service() {
  static const std::optional<HostService> service = []() -> std::optional<HostService> {
    auto url = environment_variable("KAVELO_WINE_SERVICE_URL");
    auto served = environment_variable("KAVELO_WINE_SERVED");
    // The address and the folder are both required; the release key and signature are optional.
    if (!url || !served) return std::nullopt;
    std::filesystem::path folder(*served);
    return HostService{*url, folder / "files", folder / "latest.json",
                       environment_variable("KAVELO_WINE_RELEASE_KEY").value_or(""),
                       environment_variable("KAVELO_WINE_SETUP_SIGNATURE").value_or("")};
  }();
  // Points into the static, so callers may keep the pointer but do not own it.
  return service ? &*service : nullptr;
}

}  // namespace kavelo::test
