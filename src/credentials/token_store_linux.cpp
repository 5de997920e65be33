#include "credentials/token_store.h"

namespace kavelo::credentials {

// Placeholder until the Secret Service store lands.
Status save_token(const std::string&) {
  return fail("Platform secure storage failure: not built");
}
Result<std::optional<std::string>> load_token() {
  return std::optional<std::string>();
}
Status clear_token() {
  return {};
}

}  // namespace kavelo::credentials
