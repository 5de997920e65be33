#pragma once
// Decoding of command arguments. Checks run one key at a time, in the order a command lists its
// keys (core/page_protocol.h); the first bad key decides the error text.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/environment.h"
#include "core/json.h"
#include "core/page_protocol.h"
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

// The arguments of one command call, read and checked as the command's entry in the page protocol
// lists them. A command's code asks for them by key; asking for a key that its entry does not
// list, or as the wrong type, is a fault of the code, not of the call, and stops the program.
class CommandArguments {
 public:
  const std::string& text(std::string_view key) const;
  const EnvVars& variables(std::string_view key) const;

 private:
  friend Result<CommandArguments> read_arguments(const Json& args,
                                                 const page_protocol::Command& command);
  template <class T>
  const T& get(std::string_view key) const;

  std::string_view command_;
  std::vector<std::pair<std::string_view, std::variant<std::string, EnvVars>>> values_;
};

Result<CommandArguments> read_arguments(const Json& args, const page_protocol::Command& command);

}  // namespace kavelo::host
