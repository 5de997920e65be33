#pragma once
// JSON values that cross the page bridge. Objects keep their insertion order, because event
// payloads are sent with their fields in a fixed order.
#include <nlohmann/json.hpp>

namespace kavelo {

using Json = nlohmann::ordered_json;

}  // namespace kavelo
