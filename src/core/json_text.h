#pragma once
// JSON text laid out by hand, for the paths that send many events: the same bytes as dumping the
// equivalent Json value, without building one.
#include <string>
#include <string_view>

namespace kavelo {

// Appends `text` as a JSON string literal, quotes included, escaped exactly as a Json dump does:
// the two-character forms for \b \f \n \r \t " and \, \u00xx for the other control characters,
// every other character (non-ASCII included) as it stands. `text` must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// The same for text that may not be UTF-8: appends and answers true when it is valid UTF-8, else
// leaves `out` as it was and answers false. One pass over the text does both.
bool append_json_string_if_utf8(std::string& out, std::string_view text);

// Appends the text of an event as it crosses to the page: {"event":NAME,"payload":PAYLOAD}, where
// `payload_json` is already JSON text.
void append_event_text(std::string& out, std::string_view name, std::string_view payload_json);

// The same in two steps, for a run of events of one name: the text up to the payload,
// {"event":NAME,"payload":, is laid out once and put before each payload.
std::string event_text_head(std::string_view name);
void append_event_after_head(std::string& out, std::string_view head,
                             std::string_view payload_json);

// A JavaScript string literal holding `text` unchanged: JSON string encoding, with U+2028 and
// U+2029 escaped too, so it cannot end the string or the line it is placed in. Text that is not
// valid UTF-8 has its bad bytes replaced by U+FFFD, as a Json dump with the replace handler does.
std::string js_string_literal(std::string_view text);

}  // namespace kavelo
