#pragma once
// The agent token, kept in the user's credential store: one entry, found by the service name
// "lumadeck" and the user name "agent_token". Nothing is cached between calls.
#include <optional>
#include <string>

#include "core/result.h"

namespace kavelo::credentials {

// Creates the entry or replaces its secret. A token longer than the store's limit is refused
// and the earlier entry stays as it was.
Status save_token(const std::string& token);

// The stored token, or std::nullopt when no entry exists.
Result<std::optional<std::string>> load_token();

// Deletes the entry; succeeds also when there was none.
Status clear_token();

}  // namespace kavelo::credentials
