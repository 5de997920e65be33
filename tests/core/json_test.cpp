/*
 * Checks that to_json_text writes compact JSON in insertion order and turns an invalid byte into
 * U+FFFD.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

TEST(JsonTextOfValue, IsCompactKeepsOrderAndReplacesBadUtf8InsteadOfThrowing) {
  Json value = {{"z", "x\xFFy"}, {"a", {1, true, nullptr}}, {"k", "한"}};
  EXPECT_EQ(to_json_text(value), "{\"z\":\"x\xEF\xBF\xBDy\",\"a\":[1,true,null],\"k\":\"한\"}");
}

}  // namespace
}  // namespace kavelo
