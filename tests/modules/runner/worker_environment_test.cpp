#include "modules/runner/worker_environment.h"

#include <gtest/gtest.h>

namespace kavelo::modules {
namespace {

using Entries = std::vector<std::string>;

TEST(WorkerEnvironment, RequestVariablesApplyOnTopOfTheInheritedOnes) {
  const Entries inherited = {"HOME=/home/u", "Path=C:\\bin", "=C:=C:\\work", "EMPTY="};
  struct Case {
    const char* name;
    EnvVars vars;
    NameMatch match;
    Entries expected;
  };
  const std::vector<Case> cases = {
      {"nothing requested: exactly the inherited environment", {}, NameMatch::kExact, inherited},
      {"same name replaced in place, new name added at the end",
       {{"HOME", "/tmp/h"}, {"LUMADECK_TOKEN", "t=k"}, {"EMPTY", "now"}},
       NameMatch::kExact,
       {"HOME=/tmp/h", "Path=C:\\bin", "=C:=C:\\work", "EMPTY=now", "LUMADECK_TOKEN=t=k"}},
      {"exact names: another letter case is another variable",
       {{"PATH", "/x"}},
       NameMatch::kExact,
       {"HOME=/home/u", "Path=C:\\bin", "=C:=C:\\work", "EMPTY=", "PATH=/x"}},
      {"names without regard to case: the inherited entry is replaced, not doubled",
       {{"PATH", "D:\\node"}},
       NameMatch::kIgnoreCase,
       {"HOME=/home/u", "PATH=D:\\node", "=C:=C:\\work", "EMPTY="}},
      {"a per-drive folder entry is not a variable named empty",
       {{"", "x"}},
       NameMatch::kExact,
       {"HOME=/home/u", "Path=C:\\bin", "=C:=C:\\work", "EMPTY=", "=x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_variables(inherited, c.vars, c.match), c.expected) << c.name;
  }
}

TEST(WorkerEnvironment, LooksUpPathByThePlatformsNameRule) {
  const EnvVars vars = {{"Path", "D:\\node"}};
  EXPECT_EQ(find_variable(vars, "PATH", NameMatch::kExact), std::nullopt);
  EXPECT_EQ(find_variable(vars, "PATH", NameMatch::kIgnoreCase), "D:\\node");
  const Entries inherited = {"PATHEXT=.EXE", "Path=C:\\bin=x"};
  EXPECT_EQ(find_entry(inherited, "PATH", NameMatch::kExact), std::nullopt);
  EXPECT_EQ(find_entry(inherited, "PATH", NameMatch::kIgnoreCase), "C:\\bin=x");
}

TEST(WorkerEnvironment, NulInANameOrValueIsFound) {
  using namespace std::string_literals;
  EXPECT_FALSE(holds_nul({{"A", "b"}, {"C", ""}}));
  EXPECT_TRUE(holds_nul({{"A", "b"}, {"C", "x\0y"s}}));
  EXPECT_TRUE(holds_nul({{"A\0B"s, "b"}}));
}

}  // namespace
}  // namespace kavelo::modules
