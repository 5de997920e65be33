#pragma once
// Decoding of command arguments. Checks run one key at a time, in the order a command lists its
// keys; the first bad key decides the error text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "core/json.h"
#include "core/result.h"

namespace kavelo::host {

// "invalid args `{key}` for command `{command}`: {description}", the text for a key of the wrong
// kind.
std::string invalid_arg(std::string_view command, std::string_view key,
                        const std::string& description);

// The JSON reader's description of a value that is not of the expected kind, e.g.
// "invalid type: integer `5`, expected a string".
std::string type_mismatch_description(const Json& value, std::string_view expected);

// Reads `key` of `args` as a string. Missing key: "command {} missing required key {}";
// wrong type: "invalid args `{key}` for command `{command}`: {description}".
Result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key);

// Reads `key` of `args` as an object whose every value is a string.
Result<EnvVars> env_arg(const Json& args, std::string_view command, std::string_view key);

}  // namespace kavelo::host
