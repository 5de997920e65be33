// The rules of the one-way message channel (the Windows shell's page bridge): what the page's
// posts mean, which messages count, and the reply's form. The script itself runs in the page
// tests' Chromium (ui/tests/message_channel.test.mjs).
#include "shell/message_channel.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace kavelo::shell {
namespace {

TEST(MessageChannel, ReadsTheThreeKindsOfPostAndIgnoresEverythingElse) {
  auto call = std::get<BridgeCall>(read_page_post(R"({"call":7,"text":"{\"id\":1}"})"));
  EXPECT_EQ(call.call, 7);
  EXPECT_EQ(call.text, R"({"id":1})");
  EXPECT_EQ(std::get<BatchHandled>(read_page_post(R"({"delivered":3.5})")).page_ms, 3.5);
  EXPECT_EQ(std::get<BatchHandled>(read_page_post(R"({"delivered":-1})")).page_ms, -1);
  EXPECT_EQ(std::get<OpenLinkRequest>(read_page_post(R"({"open":"https://example.com/"})")).href,
            "https://example.com/");
  for (const char* ignored : {
           "",
           "not json",
           R"("a string")",
           "[1,2]",
           "{}",
           R"({"call":"7","text":"x"})",           // the call number is not a number
           R"({"call":1.5,"text":"x"})",           // nor a whole one
           R"({"call":7})",                        // no text
           R"({"call":7,"text":{}})",              // text that is not a string
           R"({"call":7,"text":"x","open":"y"})",  // two kinds at once
           R"({"delivered":"fast"})",
           R"({"open":null})",
           R"({"reply":1,"text":"x"})",
       }) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read_page_post(ignored))) << ignored;
  }
}

TEST(MessageChannel, RepliesCarryTheCallAndItsTextUnchanged) {
  const std::string text = "{\"id\":3,\"ok\":\"\xEC\xB9\xB4\\\"\\n\"}";
  const Json reply = Json::parse(reply_post(42, text));
  EXPECT_EQ(reply["reply"], 42);
  EXPECT_EQ(reply["text"].get<std::string>(), text);
}

TEST(MessageChannel, OnlyTheBridgedWindowsPageOnTheEmbeddedOriginIsHeard) {
  constexpr std::string_view origin = "kavelo://localhost";
  EXPECT_TRUE(accepts_page_message(true, "kavelo://localhost/index.html", origin));
  EXPECT_TRUE(accepts_page_message(true, "kavelo://localhost", origin));
  EXPECT_FALSE(accepts_page_message(false, "kavelo://localhost/index.html", origin));
  for (const char* source : {"https://example.com/", "kavelo://localhost.example.com/",
                             "kavelo://localhost:81/", "about:blank", ""}) {
    EXPECT_FALSE(accepts_page_message(true, source, origin)) << source;
  }
}

TEST(MessageChannel, TheScriptCarriesTheDeliveryFunctionAndRunsInTheTopFrameOnly) {
  const std::string script = message_channel_script("return 12;");
  EXPECT_NE(script.find("function (events) { return 12; }"), std::string::npos);
  EXPECT_EQ(script.find("DELIVERY_BODY"), std::string::npos);
  EXPECT_EQ(top_frame_only("run();"), "if (window.top === window) {\nrun();\n}\n");
}

}  // namespace
}  // namespace kavelo::shell
