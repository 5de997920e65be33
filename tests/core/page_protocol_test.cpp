// The page (ui/app.js) held against the page protocol's tables: every command it calls, with the
// keys it sends, every event it listens to, with the fields it reads. A name changed on one side
// only fails here rather than as a page that silently stops hearing an event.
#include "core/page_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo::page_protocol {
namespace {

std::string read_page_script() {
  std::ifstream in(KAVELO_SOURCE_DIR "/ui/app.js", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script with its comments blanked out, so that only code is searched. String literals stay
// as they are.
std::string code_of(const std::string& script) {
  std::string code = script;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < code.size() && code[i] != c; ++i) {
        if (code[i] == '\\') ++i;
      }
    } else if (code.compare(i, 2, "//") == 0) {
      for (; i < code.size() && code[i] != '\n'; ++i) code[i] = ' ';
    } else if (code.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(code.find("*/", i + 2), code.size() - 2) + 2;
      for (; i < end; ++i) code[i] = code[i] == '\n' ? '\n' : ' ';
      --i;
    }
  }
  return code;
}

std::size_t skip_space(const std::string& code, std::size_t at) {
  while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
  return at;
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string name_at(const std::string& code, std::size_t at) {
  std::size_t end = at;
  while (end < code.size() && is_name_char(code[end])) ++end;
  return code.substr(at, end - at);
}

// The property names of the object literal (or object pattern) that opens at `at`: the
// identifier or string at the head of each property at its top level. Nothing when a property
// has no plain name (a spread, a computed key), since its keys cannot be read from the text.
std::optional<std::vector<std::string>> object_keys(const std::string& code, std::size_t at) {
  if (at >= code.size() || code[at] != '{') return std::nullopt;
  std::vector<std::string> keys;
  int depth = 0;
  bool at_property_head = false;
  for (std::size_t i = at; i < code.size(); ++i) {
    const char c = code[i];
    if (depth == 1 && at_property_head && !std::isspace(static_cast<unsigned char>(c))) {
      at_property_head = false;
      if (c == '}') return keys;  // a trailing comma
      if (c == '"' || c == '\'') {
        const std::size_t end = code.find(c, i + 1);
        keys.push_back(code.substr(i + 1, end - i - 1));
        i = end;
        continue;
      }
      if (!is_name_char(c)) return std::nullopt;
      keys.push_back(name_at(code, i));
      i += keys.back().size() - 1;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < code.size() && code[i] != c; ++i) {
        if (code[i] == '\\') ++i;
      }
    } else if (c == '{' || c == '(' || c == '[') {
      if (++depth == 1) at_property_head = true;
    } else if (c == '}' || c == ')' || c == ']') {
      if (--depth == 0) return keys;
    } else if (c == ',' && depth == 1) {
      at_property_head = true;
    }
  }
  return std::nullopt;
}

// Where the body of the script's function `name` declares its parameter list.
std::optional<std::size_t> parameters_of(const std::string& code, const std::string& name) {
  const std::size_t at = code.find("function " + name + "(");
  if (at == std::string::npos) return std::nullopt;
  return at + std::string("function ").size() + name.size() + 1;
}

// The keys of the object that an argument expression gives: an object literal, or a call of one of
// the script's functions whose body returns one.
std::optional<std::vector<std::string>> argument_keys(const std::string& code, std::size_t at) {
  if (code[at] == '{') return object_keys(code, at);
  const std::string helper = name_at(code, at);
  if (helper.empty()) return std::nullopt;
  auto parameters = parameters_of(code, helper);
  if (!parameters) return std::nullopt;
  const std::size_t returned = code.find("return ", *parameters);
  if (returned == std::string::npos) return std::nullopt;
  return object_keys(code, skip_space(code, returned + std::string("return ").size()));
}

std::set<std::string> as_set(const auto& names) {
  std::set<std::string> set;
  for (const auto& name : names) set.emplace(name);
  return set;
}

std::set<std::string> keys_of(const Command& command) {
  std::set<std::string> keys;
  for (const Argument& argument : command.arguments) keys.emplace(argument.key);
  return keys;
}

struct PageCall {
  std::string command;
  std::optional<std::vector<std::string>> keys;  // nothing: keys not readable from the text
  bool without_arguments = false;
};

// Every invoke("name", args) of the page. A call whose command is not a literal name fails the
// test, since the checks below could not see it; only the page's own forwarding wrapper may pass
// its command on.
std::vector<PageCall> page_calls(const std::string& code) {
  std::vector<PageCall> calls;
  const std::regex invoke(R"(\binvoke\(\s*)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), invoke);
       it != std::sregex_iterator(); ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position() + it->length());
    const std::string_view before(code.data(), static_cast<std::size_t>(it->position()));
    if (before.ends_with("function ") || before.ends_with("window.kavelo.")) continue;
    if (code[at] != '"') {
      ADD_FAILURE() << "a call of invoke() without a literal command name: "
                    << code.substr(static_cast<std::size_t>(it->position()), 60);
      continue;
    }
    const std::size_t name_end = code.find('"', at + 1);
    PageCall call{.command = code.substr(at + 1, name_end - at - 1)};
    const std::size_t next = skip_space(code, name_end + 1);
    if (code[next] == ')') {
      call.without_arguments = true;
    } else {
      call.keys = argument_keys(code, skip_space(code, next + 1));
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// The page's table of listened events, ["name", handler], and for each handler the payload fields
// its parameter pattern takes ({} for a handler that takes no payload).
std::map<std::string, std::optional<std::vector<std::string>>> page_listeners(
    const std::string& code) {
  std::map<std::string, std::optional<std::vector<std::string>>> listeners;
  const std::size_t table = code.find("const EVENT_HANDLERS = [");
  if (table == std::string::npos) return listeners;
  const std::string entries = code.substr(table, code.find("];", table) - table);
  const std::regex entry(R"re(\[\s*"([^"]+)"\s*,\s*(\w+)\s*\])re");
  for (auto it = std::sregex_iterator(entries.begin(), entries.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::string handler = (*it)[2].str();
    auto parameters = parameters_of(code, handler);
    std::optional<std::vector<std::string>> fields;
    if (parameters && code[*parameters] == ')') fields.emplace();
    if (parameters && code[*parameters] == '{') fields = object_keys(code, *parameters);
    listeners[(*it)[1].str()] = fields;
  }
  return listeners;
}

TEST(PageProtocol, EveryCommandThePageCallsIsOneOfTheHostsWithItsKeys) {
  const std::string code = code_of(read_page_script());
  const std::vector<PageCall> calls = page_calls(code);
  ASSERT_FALSE(calls.empty()) << "no invoke() call found in ui/app.js";
  for (const PageCall& call : calls) {
    const Command* command = find_command(call.command);
    if (!command) {
      ADD_FAILURE() << "the page calls " << call.command << ", which the host does not have";
      continue;
    }
    if (call.without_arguments) {
      EXPECT_TRUE(command->arguments.empty()) << call.command << " is called without arguments";
      continue;
    }
    ASSERT_TRUE(call.keys) << "the arguments of a call of " << call.command
                           << " are not an object literal or a helper returning one";
    // All keys are required, and a key the host does not know would be a misspelling.
    EXPECT_EQ(as_set(*call.keys), keys_of(*command)) << call.command;
  }
}

TEST(PageProtocol, ThePageListensToEveryEventTheHostSendsAndReadsItsFields) {
  const std::string code = code_of(read_page_script());
  const auto listeners = page_listeners(code);
  std::set<std::string> listened;
  for (const auto& [name, fields] : listeners) listened.insert(name);
  std::set<std::string> sent;
  for (const Event& event : kEvents) sent.emplace(event.name);
  EXPECT_EQ(listened, sent);

  for (const auto& [name, fields] : listeners) {
    const Event* event = find_event(name);
    if (!event) continue;  // reported above
    ASSERT_TRUE(fields) << "the handler of " << name
                        << " takes no object pattern, so its fields cannot be checked";
    const std::set<std::string> payload = as_set(event->fields);
    for (const std::string& field : *fields) {
      EXPECT_TRUE(payload.contains(field)) << name << " has no field " << field;
    }
  }
}

TEST(PageProtocol, TheStreamsThePageTellsApartAreTheOnesTheHostSends) {
  const std::string code = code_of(read_page_script());
  const std::regex compared(R"re(\bstream\s*[!=]==?\s*"([^"]*)")re");
  const std::set<std::string> sent{std::string(stream::kStdout), std::string(stream::kStderr),
                                   std::string(stream::kExit)};
  int seen = 0;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), compared);
       it != std::sregex_iterator(); ++it, ++seen) {
    EXPECT_TRUE(sent.contains((*it)[1].str())) << "the page compares a stream with " << (*it)[1];
  }
  EXPECT_GT(seen, 0) << "the page no longer picks the lines it shows by their stream";
}

}  // namespace
}  // namespace kavelo::page_protocol
