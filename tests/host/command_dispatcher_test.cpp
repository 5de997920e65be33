/*
 * Sends commands by name with JSON arguments through dispatch_command and checks whether the name
 * is known and which error comes back. A helper builds fresh services for each call and waits for
 * the answer, so the tests can treat the callback interface as a plain function. Two tests pin the
 * exact argument errors, one from a written table and one derived from the page protocol's own
 * list. The last two pass well-typed arguments, so their errors come from behind the argument
 * checks.
 */
#include "host/command_dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "core/page_protocol.h"
#include "support/temp_dir.h"

namespace kavelo::host {
namespace {

// When handled is false the name was unknown, and result still holds its "not answered" filler
// rather than a reply.
struct Outcome {
  bool handled = false;
  Result<Json> result = fail("not answered");
};

// The callback and the services refer to locals of this function, so it must not return before the
// answer is in. The sink is declared before the task runtime and therefore destroyed after it.
Outcome call(std::string_view name, const Json& args) {
  NullEventSink events;
  TaskRuntime tasks;
  HostServices services{.events = events, .tasks = tasks, .open_dashboard = nullptr};
  // A promise takes one value only; a second answer to the same call would throw.
  std::promise<Result<Json>> answered;
  Outcome outcome;
  outcome.handled = dispatch_command(
      name, args, [&](Result<Json> r) { answered.set_value(std::move(r)); }, services);
  // Waits only for a known command, because a promise that is never fulfilled would block here for
  // good.
  if (outcome.handled) outcome.result = answered.get_future().get();
  return outcome;
}

TEST(CommandDispatcher, NamesAreExactAndCaseSensitive) {
  // Differences in case, a trailing space, an empty name and the camel-case spelling must all
  // miss, so nothing is trimmed or folded.
  for (const char* name : {"Load_Token", "load_token ", "LOAD_TOKEN", "", "loadToken"}) {
    EXPECT_FALSE(call(name, Json::object()).handled) << name;
  }
  // The message repeats the name exactly as it was given.
  EXPECT_EQ(not_found_text("Load_Token"), "Command Load_Token not found");
}

TEST(CommandDispatcher, ArgumentErrorsComeFirstKeyByKeyInTableOrder) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Keys are checked one at a time, so the first bad key decides the error. In the second case
  // version has the wrong type, yet the missing id is reported because it comes first. A map is
  // checked down to its values: B holding 1 is refused under the key envVars. Arguments that are
  // an array count as having no keys.
  const std::vector<Case> cases = {
      {"is_installed", {{"id", "a"}}, "command is_installed missing required key version"},
      {"is_installed", {{"version", 1}}, "command is_installed missing required key id"},
      {"is_installed",
       {{"id", "a"}, {"version", 5}},
       "invalid args `version` for command `is_installed`: invalid type: integer `5`, expected "
       "a string"},
      {"save_token",
       {{"token", nullptr}},
       "invalid args `token` for command `save_token`: invalid type: null, expected a string"},
      {"module_path",
       {{"id", true}, {"version", "1"}},
       "invalid args `id` for command `module_path`: invalid type: boolean `true`, expected a "
       "string"},
      {"install_module",
       {{"id", "a"}, {"version", "1"}, {"downloadUrl", "u"}, {"token", "t"}},
       "command install_module missing required key expectedSha256"},
      {"run_module",
       {{"id", "a"}, {"version", "1"}, {"envVars", {{"A", "x"}, {"B", 1}}}},
       "invalid args `envVars` for command `run_module`: invalid type: integer `1`, expected a "
       "string"},
      {"run_module",
       {{"id", "a"}, {"version", "1"}, {"envVars", "PATH=/"}},
       "invalid args `envVars` for command `run_module`: invalid type: string \"PATH=/\", "
       "expected a map"},
      {"open_dashboard", {{"url", "x"}}, "command open_dashboard missing required key token"},
      {"uninstall_module", Json::array(), "command uninstall_module missing required key id"},
  };
  for (const auto& c : cases) {
    Outcome outcome = call(c.command, c.args);
    // Handled and failed are separate: a bad argument still belongs to a known command.
    ASSERT_TRUE(outcome.handled) << c.command;
    ASSERT_FALSE(outcome.result) << c.command;
    EXPECT_EQ(outcome.result.error(), c.error);
  }
}

// Every command of the page protocol, its keys in the protocol's order and of its types: with none
// given the first is missing; with all but the last well given, the last one's type is refused.
TEST(CommandDispatcher, ChecksEachCommandsKeysAsTheProtocolListsThem) {
  for (const page_protocol::Command& command : page_protocol::kCommands) {
    const std::string name(command.name);
    // Without arguments there is nothing to refuse, and calling the command would carry it out.
    if (command.arguments.empty()) continue;
    Outcome none = call(name, Json::object());
    ASSERT_TRUE(none.handled) << name;
    ASSERT_FALSE(none.result) << name;
    EXPECT_EQ(none.result.error(), "command " + name + " missing required key " +
                                       std::string(command.arguments.begin()->key));

    Json args = Json::object();
    for (const page_protocol::Argument& argument : command.arguments) {
      // An empty map or an empty string is enough to pass the type check, so every key before the
      // last is accepted.
      const bool map = argument.type == page_protocol::ArgumentType::kStringMap;
      args[std::string(argument.key)] = map ? Json::object() : Json("");
    }
    const page_protocol::Argument& last = *(command.arguments.end() - 1);
    // Overwrites the good value with an integer, which is neither a string nor a map and so is
    // wrong for both argument types. For a command with one key, the last key is also the first.
    args[std::string(last.key)] = 1;
    Outcome wrong = call(name, args);
    ASSERT_FALSE(wrong.result) << name;
    const bool map = last.type == page_protocol::ArgumentType::kStringMap;
    EXPECT_EQ(wrong.result.error(), "invalid args `" + std::string(last.key) + "` for command `" +
                                        name + "`: invalid type: integer `1`, expected " +
                                        (map ? "a map" : "a string"));
  }
}

TEST(CommandDispatcher, EmptyStringsAreValidArguments) {
  test::TempDir home;
  // Points the data folder into the temporary one. Declared after it, so it is destroyed first,
  // while the folder still exists.
  test::ScopedEnv data("XDG_DATA_HOME", home.path().string());
  // An empty id passes the type check and reaches the module rule, which refuses it.
  Outcome outcome = call("installed_versions", {{"id", ""}});
  ASSERT_FALSE(outcome.result);
  EXPECT_NE(outcome.result.error().find("invalid module reference"), std::string::npos);
}

TEST(CommandDispatcher, HeadlessOpenDashboardFailsAsWindowError) {
  // The helper's services have a null open_dashboard. Both arguments are strings, the empty token
  // included, so the failure comes from the command itself and carries its "window: " prefix.
  Outcome outcome = call("open_dashboard", {{"url", "https://x"}, {"token", ""}});
  ASSERT_FALSE(outcome.result);
  EXPECT_TRUE(outcome.result.error().starts_with("window: "));
}

}  // namespace
}  // namespace kavelo::host
