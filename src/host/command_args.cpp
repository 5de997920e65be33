#include "host/command_args.h"

#include <cstdio>
#include <cstdlib>

namespace kavelo::host {

namespace {

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Arguments that are not an object have no keys. A key that holds null does count as present, so
// it ends in a type error, not a missing-key one. The pointer leads into `args` and is valid only
// as long as that is.
const Json* find_key(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string invalid_arg(std::string_view command, std::string_view key,
                        const std::string& description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + description;
}

std::string type_mismatch_description(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = "boolean `" + value.dump() + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case Json::value_t::string:
      // dump() already puts the string in double quotes and escapes it, so no backticks are added:
      // string "abc". Arrays and objects are named without their contents.
      found = "string " + value.dump();
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

Result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = find_key(args, key);
  if (!value) return fail(missing_key(command, key));
  if (!value->is_string()) {
    return fail(invalid_arg(command, key, type_mismatch_description(*value, "a string")));
  }
  return value->get<std::string>();
}

// An empty object gives an empty list. One non-string value fails the whole argument: {"A": "1",
// "B": 2} under envVars reports "invalid type: integer `2`, expected a string" for envVars,
// without naming B.
Result<EnvVars> env_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = find_key(args, key);
  if (!value) return fail(missing_key(command, key));
  if (!value->is_object()) {
    return fail(invalid_arg(command, key, type_mismatch_description(*value, "a map")));
  }
  EnvVars vars;
  vars.reserve(value->size());
  for (const auto& [name, entry] : value->items()) {
    if (!entry.is_string()) {
      return fail(invalid_arg(command, key, type_mismatch_description(entry, "a string")));
    }
    vars.emplace_back(name, entry.get<std::string>());
  }
  return vars;
}

Result<CommandArguments> read_arguments(const Json& args, const page_protocol::Command& command) {
  CommandArguments read;
  read.command_ = command.name;
  for (const page_protocol::Argument& argument : command.arguments) {
    switch (argument.type) {
      case page_protocol::ArgumentType::kString: {
        auto value = string_arg(args, command.name, argument.key);
        if (!value) return fail(value.error());
        read.values_.emplace_back(argument.key, std::move(*value));
        break;
      }
      case page_protocol::ArgumentType::kStringMap: {
        auto value = env_arg(args, command.name, argument.key);
        if (!value) return fail(value.error());
        read.values_.emplace_back(argument.key, std::move(*value));
        break;
      }
    }
  }
  return read;
}

template <class T>
const T& CommandArguments::get(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name != key) continue;
    if (const T* typed = std::get_if<T>(&value)) return *typed;
    break;
  }
  std::fprintf(stderr, "command %.*s has no argument %.*s of that type\n",
               static_cast<int>(command_.size()), command_.data(), static_cast<int>(key.size()),
               key.data());
  std::abort();
}

const std::string& CommandArguments::text(std::string_view key) const {
  return get<std::string>(key);
}

const EnvVars& CommandArguments::variables(std::string_view key) const {
  return get<EnvVars>(key);
}

}  // namespace kavelo::host
