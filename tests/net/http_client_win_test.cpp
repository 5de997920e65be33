// The HTTP client on WinHTTP against the reference service on the host: redirects with the
// Authorization header dropped for another origin, the limits, cut and stalled bodies, and the
// system's own error texts.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/host_service.h"
#include "support/temp_dir.h"

namespace kavelo::http {
namespace {

using test::host_service;

// The body is kept apart from the outcome, so the bytes delivered before a failure are not lost
// with it.
struct Download {
  std::expected<ResponseHead, Failure> outcome;
  std::string body;
  int chunks = 0;
};

// Collects a whole transfer in memory. The handler appends every piece and returns an empty
// Status, which tells the client to go on.
Download download(Request request) {
  Download result;
  result.outcome = get(request, nullptr, [&](std::string_view chunk) -> Status {
    result.body.append(chunk);
    ++result.chunks;
    return {};
  });
  return result;
}

class WinHttpClient : public testing::Test {
 protected:
  void SetUp() override {
    service_ = host_service();
    // A skip in SetUp also keeps the test body from running, so the tests can use service_ without
    // a null check.
    if (!service_) GTEST_SKIP() << "no reference service on the host";
    // A body larger than one receive buffer, with a pattern that shows lost or repeated pieces.
    for (int i = 0; body_.size() < 3 * 1024 * 1024 + 17; ++i) body_ += std::to_string(i) + ",";
    // Written into the folder the service serves files from, which makes it the target of
    // file_url.
    test::write_file(service_->files / "payload.bin", body_);
  }

  // The knobs form the query string that tells the service how to misbehave; without them no
  // question mark is added.
  std::string file_url(const std::string& knobs = "") const {
    return service_->base_url + "/downloads/files/payload.bin" + (knobs.empty() ? "" : "?" + knobs);
  }

  const test::HostService* service_ = nullptr;
  // The numbers 0,1,2, and so on, up to at least 3,145,745 bytes. The last number is written
  // whole, so the size may run slightly over; tests compare with body_.size().
  std::string body_;
};

TEST_F(WinHttpClient, FollowsRedirectsAndDeliversTheWholeBody) {
  for (const char* knobs : {"", "redirects=3", "no_length=1", "chunk=1000"}) {
    auto result = download({.url = file_url(knobs)});
    ASSERT_TRUE(result.outcome) << knobs << ": " << result.outcome.error().description;
    EXPECT_EQ(result.outcome->status, 200) << knobs;
    EXPECT_EQ(result.body, body_) << knobs;
    EXPECT_EQ(result.outcome->content_length,
              std::string(knobs) == "no_length=1" ? std::nullopt : std::optional(body_.size()))
        << knobs;
  }
}

TEST_F(WinHttpClient, DropsTheTokenOnARedirectToAnotherOriginAndKeepsItDropped) {
  // The service's other port and its other loopback name answer 400 to a request that carries an
  // Authorization header.
  for (const char* knobs : {"cross_port=1", "cross_host=1", "redirects=2&cross_port=1"}) {
    auto result =
        download({.url = file_url(knobs), .headers = {{"Authorization", "Bearer secret-token"}}});
    ASSERT_TRUE(result.outcome) << knobs << ": " << result.outcome.error().description;
    // A 400 is still a successful outcome for the client, so this check, not the one before it,
    // catches a token that was sent along. The body is printed to show the service's reason.
    EXPECT_EQ(result.outcome->status, 200) << knobs << ": " << result.body;
    EXPECT_EQ(result.body, body_) << knobs;
    // Without this the test would also pass if no redirect had taken place.
    EXPECT_NE(result.outcome->final_url, file_url(knobs)) << knobs;
  }
}

// The host our URL parser reads is the host WinHTTP connects to, however the URL is written: the
// reference service answers only where it listens, and nothing listens on port 1.
TEST_F(WinHttpClient, ConnectsToTheHostTheUrlNames) {
  const std::string port = service_->base_url.substr(service_->base_url.rfind(':') + 1);
  auto with_port = [&](std::string text) {
    for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}")) {
      text.replace(at, 3, port);
    }
    return text;
  };
  struct Case {
    const char* url;
    const char* refused;  // the URL of the failure when nothing listens there, else null
  } cases[] = {
      {"http://0x7f.1:{P}/downloads/files/payload.bin", nullptr},
      {"http://2130706433:{P}/downloads/files/payload.bin", nullptr},
      {"http://%31%32%37.0.0.1:{P}/downloads/files/payload.bin", nullptr},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91:{P}"
       "/downloads/files/payload.bin",
       nullptr},
      {"http:\\\\127.0.0.1:{P}\\downloads\\files\\payload.bin", nullptr},
      {"http://u:p@127.0.0.2@127.0.0.1:{P}/downloads/files/payload.bin", nullptr},
      {"http://127.0.0.1:{P}/downloads/x/../files/./payload.bin#part", nullptr},
      {"http://127.0.0.1:1\\@127.0.0.1:{P}/downloads/files/payload.bin",
       "http://127.0.0.1:1/@127.0.0.1:{P}/downloads/files/payload.bin"},
  };
  for (const auto& c : cases) {
    const std::string url = with_port(c.url);
    auto result = download({.url = url});
    if (c.refused) {
      EXPECT_FALSE(result.outcome) << url;
      if (!result.outcome) {
        EXPECT_TRUE(result.outcome.error().description.starts_with(
            "error sending request for url (" + with_port(c.refused) + "): "))
            << url << ": " << result.outcome.error().description;
      }
    } else if (!result.outcome) {
      ADD_FAILURE() << url << ": " << result.outcome.error().description;
    } else {
      EXPECT_EQ(result.outcome->status, 200) << url;
      EXPECT_EQ(result.body, body_) << url;
    }
  }
}

TEST_F(WinHttpClient, AnswersFailuresWithTheClientsTexts) {
  struct Case {
    std::string url;
    // Ten in every case, so redirects=11 goes exactly one over the limit.
    long max_redirects;
    FailureStage stage;
    std::string description;  // the start of it
  } cases[] = {
      {file_url("redirects=11"), 10, FailureStage::kSend, "error following redirect for url ("},
      {file_url("location=" + std::string("ftp%3A%2F%2F127.0.0.1%2Fx")), 10, FailureStage::kSend,
       "error following redirect for url (ftp://127.0.0.1/x): URL scheme is not allowed"},
      {"ftp://127.0.0.1/x", 10, FailureStage::kSend,
       "builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed"},
      {file_url("cut_after=1000"), 10, FailureStage::kBody,
       "error decoding response body for url (" + file_url("cut_after=1000") + "): "},
      // Nothing listens on port 1: the system's own words for a refused connection.
      {"http://127.0.0.1:1/x", 10, FailureStage::kSend,
       "error sending request for url (http://127.0.0.1:1/x): "},
  };
  for (const auto& c : cases) {
    auto result = download({.url = c.url, .max_redirects = c.max_redirects});
    ASSERT_FALSE(result.outcome) << c.url;
    EXPECT_EQ(result.outcome.error().stage, c.stage) << c.url;
    // Only the start is fixed, since the rest may be the system's own wording.
    EXPECT_TRUE(result.outcome.error().description.starts_with(c.description))
        << c.url << ": " << result.outcome.error().description;
    // The address in the middle of this message is left open, so its end is checked separately.
    if (c.url.find("redirects=11") != std::string::npos) {
      EXPECT_TRUE(result.outcome.error().description.ends_with("): too many redirects"))
          << result.outcome.error().description;
    }
    // A detail follows every prefix.
    if (c.description.ends_with(": ")) {
      // Longer than the prefix means that some reason follows the colon.
      EXPECT_GT(result.outcome.error().description.size(), c.description.size()) << c.url;
    }
  }
}

TEST_F(WinHttpClient, AStatusIsAnswerAndAHandlerCanStop) {
  // An error status is an answer like any other: the outcome holds a head with 404, and only a
  // failed transfer gives a Failure.
  auto missing = download({.url = file_url("status=404")});
  ASSERT_TRUE(missing.outcome) << missing.outcome.error().description;
  EXPECT_EQ(missing.outcome->status, 404);

  // The handler's failure ends the transfer, and its text comes back unchanged, without the
  // address that the client's own errors carry.
  auto stopped = get({.url = file_url()}, nullptr,
                     [](std::string_view) -> Status { return fail("disk full"); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().stage, FailureStage::kAborted);
  EXPECT_EQ(stopped.error().description, "disk full");
}

TEST_F(WinHttpClient, EndsABodyThatStopsArriving) {
  // The service's 3000 ms delay is far beyond the 700 ms limit, so the wait for data ends the
  // transfer. The message names the configured limit, not the time that passed, which keeps the
  // text exact.
  auto result = download(
      {.url = file_url("chunk=1000&slow_ms=3000"), .stall_limit = std::chrono::milliseconds(700)});
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().stage, FailureStage::kBody);
  EXPECT_EQ(result.outcome.error().description, "transfer stalled for url (" +
                                                    file_url("chunk=1000&slow_ms=3000") +
                                                    "): no data arrived for 700 ms");
}

}  // namespace
}  // namespace kavelo::http
