#pragma once
// Which addresses the updater talks to: http and https only, and plain http only to a loopback
// host (127.0.0.0/8, ::1, "localhost"), so that a manifest or package never travels in the clear
// over a real network.
#include <string>
#include <string_view>

#include "core/result.h"

namespace kavelo::update {

// The URL in its normal serialised form (what the request is sent to), or why it is refused.
Result<std::string> checked_update_url(std::string_view text);

}  // namespace kavelo::update
