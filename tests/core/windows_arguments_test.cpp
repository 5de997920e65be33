#include "core/windows_arguments.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

// The narrower rule of the module runner (space and tab only) is checked through its command line.
TEST(WindowsArguments, QuotedTheWayTheSystemSplitsThem) {
  struct Case {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
}

}  // namespace
}  // namespace kavelo
