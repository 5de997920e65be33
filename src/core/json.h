#pragma once
// JSON values that cross the page bridge. Objects keep their insertion order, because event
// payloads are sent with their fields in a fixed order.
#include <string>

#include <nlohmann/json.hpp>

namespace kavelo {

using Json = nlohmann::ordered_json;

// The compact text of `value`, as it goes to the page, to a peer or to standard output. Bytes of a
// string that are not valid UTF-8 become U+FFFD rather than failing the whole text.
std::string to_json_text(const Json& value);

}  // namespace kavelo
