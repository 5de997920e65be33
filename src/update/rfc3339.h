#pragma once
// Date-time texts such as "2024-05-01T12:30:00Z" or "2024-05-01t12:30:00.25+09:00".
#include <string_view>

namespace kavelo::update {

// True for a full RFC 3339 date-time with a real calendar date, a time (second 60 allowed for a
// leap second) and a "Z" or numeric offset.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace kavelo::update
