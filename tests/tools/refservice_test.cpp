// The reference service answers what the launcher expects of the real one; other tests rely on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "support/process.h"
#include "support/refservice.h"
#include "support/temp_dir.h"

namespace kavelo::test {
namespace {

namespace fs = std::filesystem;

// The reference service's limit on answers with pauses (tools/refservice/delivery.h).
constexpr int kSlowAnswersAtOnce = 8;

// Going through the JSON library escapes whatever the test passes in.
std::string account_body(const std::string& email, const std::string& password) {
  return Json({{"email", email}, {"password", password}}).dump();
}

// GoogleTest builds a new fixture for each test, so every test here has its own service with its
// own accounts, and failed sign-ins in one cannot throttle another.
class RefServiceTest : public ::testing::Test {
 protected:
  // An explicit empty list replaces the default, which is how a test sends a POST without a
  // content type.
  HttpReply post(const std::string& path, const std::string& body,
                 const std::vector<std::string>& headers = {"Content-Type: application/json"}) {
    return service_.request("POST", path, body, headers);
  }

  RefService service_;
};

// The account is created with capitals in its address; the rows below then use other spellings of
// the same address to show that case does not matter.
TEST_F(RefServiceTest, SignUpAndSignInAnswerTokensOrReasons) {
  HttpReply created = post("/api/v1/agent/signup", account_body("Kim@Example.com", "password1"));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_FALSE(created.json()["token"].get<std::string>().empty());

  struct Case {
    const char* path;
    std::string body;
    long status;
  };
  for (const Case& c : {
           Case{"/api/v1/agent/signup", account_body("kim@example.com", "password1"), 409},
           Case{"/api/v1/agent/signup", account_body("new@example.com", "short"), 400},
           Case{"/api/v1/agent/signup", account_body("no-at-sign", "password1"), 400},
           Case{"/api/v1/agent/signup", "not json", 400},
           Case{"/api/v1/agent/login", account_body("kim@example.com", "wrong-password"), 401},
           Case{"/api/v1/agent/login", account_body("nobody@example.com", "password1"), 401},
           Case{"/api/v1/agent/login", account_body("KIM@example.com", "password1"), 200},
       }) {
    SCOPED_TRACE(c.body);
    HttpReply reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_FALSE(reply.json()["token"].get<std::string>().empty());
    } else {
      // Each refusal must carry a reason as text, not just a status.
      EXPECT_FALSE(reply.json()["error"].get<std::string>().empty()) << reply.body;
    }
  }
}

// The first five wrong passwords are still answered with 401; the limit shows on the sixth
// attempt.
TEST_F(RefServiceTest, RepeatedFailuresAreThrottledWithAMessage) {
  service_.sign_up("lee@example.com", "password1");
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(post("/api/v1/agent/login", account_body("lee@example.com", "nope-nope")).status,
              401);
  }
  // Even the right password waits now.
  HttpReply throttled = post("/api/v1/agent/login", account_body("lee@example.com", "password1"));
  EXPECT_EQ(throttled.status, 429);
  // This refusal puts its text under "message" where the others use "error", so a client has to
  // read both keys.
  EXPECT_FALSE(throttled.json().contains("error"));
  EXPECT_FALSE(throttled.json()["message"].get<std::string>().empty());
}

// Attempts that arrive together are counted before any of them is checked, so no more than the
// allowed five passwords are checked however many arrive at once. A slow hash keeps every attempt
// in flight while the others arrive.
TEST(RefServiceThrottleTest, ParallelWrongPasswordsGetNoMoreChecksThanTheLimit) {
  RefServiceOptions options;
  options.args = {"--hash-iterations", "50000"};
  RefService service(options);
  service.sign_up("jung@example.com", "password1");
  constexpr int kAttempts = 40;
  std::vector<long> statuses(kAttempts);
  std::vector<std::thread> attempts;
  for (int i = 0; i < kAttempts; ++i) {
    attempts.emplace_back([&, i] {
      statuses[i] = service
                        .request("POST", "/api/v1/agent/login",
                                 account_body("jung@example.com", "wrong-" + std::to_string(i)),
                                 {"Content-Type: application/json"})
                        .status;
    });
  }
  for (auto& attempt : attempts) attempt.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kAttempts - 5);
}

TEST_F(RefServiceTest, StoresNeitherPasswordsNorTokensInTheClear) {
  std::string token = service_.sign_up("park@example.com", "very-secret-words");
  std::string stored = read_file(service_.data_folder() / "accounts.json");
  // Finding the address first proves that the file was read and holds the account. Without it, the
  // two absence checks would also pass on an empty string, which read_file returns for a file it
  // cannot open.
  EXPECT_NE(stored.find("park@example.com"), std::string::npos);
  EXPECT_EQ(stored.find("very-secret-words"), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);
}

TEST_F(RefServiceTest, TokensOutliveARestart) {
  TempDir data;
  RefServiceOptions options;
  options.data_folder = data.path();
  std::string token;
  {
    // The inner scope stops the first service before the second starts on the same folder, so the
    // token can only have survived on disk. The folder is declared first and therefore outlives
    // both.
    RefService first(options);
    token = first.sign_up();
  }
  RefService second(options);
  EXPECT_EQ(
      second.request("GET", "/api/v1/modules/manifest", "", {"Authorization: Bearer " + token})
          .status,
      200);
}

TEST_F(RefServiceTest, ManifestAndDownloadsNeedTheToken) {
  std::string token = service_.sign_up();
  std::string bearer = "Authorization: Bearer " + token;
  EXPECT_EQ(service_.request("GET", "/api/v1/modules/manifest").status, 401);
  EXPECT_EQ(
      service_.request("GET", "/api/v1/modules/manifest", "", {"Authorization: Bearer x"}).status,
      401);

  Json manifest = service_.request("GET", "/api/v1/modules/manifest", "", {bearer}).json();
  ASSERT_GE(manifest["modules"].size(), 2u);
  for (const Json& entry : manifest["modules"]) {
    SCOPED_TRACE(entry.dump());
    for (const char* key : {"id", "name", "version", "description", "sha256"}) {
      EXPECT_FALSE(entry[key].get<std::string>().empty());
    }
    std::string url = entry["downloadUrl"];
    // By default the service is reached where it listens.
    ASSERT_TRUE(url.starts_with(service_.base_url() + "/")) << url;
    std::string path = url.substr(service_.base_url().size());

    EXPECT_EQ(service_.request("GET", path).status, 401);
    HttpReply archive = service_.request("GET", path, "", {bearer});
    ASSERT_EQ(archive.status, 200);
    EXPECT_EQ(archive.body.size(), entry["sizeBytes"].get<std::size_t>());
    TempDir scratch;
    write_file(scratch / "a.zip", archive.body);
    RunResult digest = run_process({"sha256sum", (scratch / "a.zip").string()});
    EXPECT_EQ(digest.out.substr(0, 64), entry["sha256"].get<std::string>());
  }
}

// Download addresses are built from the service's public address, never from the Host header a
// request sends, so nobody can make the manifest point the launcher elsewhere.
TEST(RefServicePublicAddressTest, DownloadAddressesIgnoreTheRequestsHost) {
  struct Case {
    std::optional<std::string> public_url;  // std::nullopt: the default
    std::string expected_base;              // empty: the address the service listens on
  };
  for (const Case& c : {
           Case{std::nullopt, ""},
           Case{"http://localhost:8787", "http://localhost:8787"},
           Case{"https://Service.Example/kavelo/", "https://service.example/kavelo"},
       }) {
    SCOPED_TRACE(c.public_url.value_or("(default)"));
    RefServiceOptions options;
    if (c.public_url) options.args = {"--public-url", *c.public_url};
    RefService service(options);
    std::string bearer = "Authorization: Bearer " + service.sign_up();
    std::string base = c.expected_base.empty() ? service.base_url() : c.expected_base;
    for (const std::string host : {"", "attacker.example", "attacker.example:1", "localhost:1"}) {
      SCOPED_TRACE(host);
      std::vector<std::string> headers{bearer};
      if (!host.empty()) headers.push_back("Host: " + host);
      Json manifest = service.request("GET", "/api/v1/modules/manifest", "", headers).json();
      ASSERT_FALSE(manifest["modules"].empty());
      for (const Json& entry : manifest["modules"]) {
        EXPECT_EQ(entry["downloadUrl"], base + "/api/v1/modules/" + entry["id"].get<std::string>() +
                                            "/" + entry["version"].get<std::string>() +
                                            "/download");
      }
    }
  }
}

TEST(RefServicePublicAddressTest, RefusesToStartWithAnAddressThatIsNoWebOrigin) {
  for (const char* bad :
       {"", "localhost:8787", "ftp://localhost/", "http://", "http://a b/",
        "http://user:secret@localhost/", "http://localhost/?x=1", "http://localhost/#top"}) {
    SCOPED_TRACE(bad);
    RunResult run = run_process({KAVELO_REFSERVICE_PATH, "--port", "0", "--public-url", bad});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("--public-url"), std::string::npos) << run.err;
  }
}

TEST_F(RefServiceTest, WebSessionSignsTheDashboardIn) {
  std::string token = service_.sign_up("choi@example.com", "password1");
  // The empty list leaves out the Authorization header, so no session is given.
  EXPECT_EQ(post("/api/v1/agent/web-session", "", {}).status, 401);
  HttpReply session = post("/api/v1/agent/web-session", "", {"Authorization: Bearer " + token});
  ASSERT_EQ(session.status, 204);
  std::string cookie = session.header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(cookie.find("Path=/"), std::string::npos);

  // A client sends back only "name=value", the part before the first semicolon; attributes such as
  // HttpOnly stay with it.
  std::string pair = cookie.substr(0, cookie.find(';'));
  // The Host is not the address that issued the cookie, and the page must still recognise the
  // account.
  HttpReply signed_in =
      service_.request("GET", "/", "", {"Cookie: " + pair, "Host: inkrider.localhost:1234"});
  EXPECT_NE(signed_in.body.find("choi@example.com"), std::string::npos);
  HttpReply anonymous = service_.request("GET", "/");
  // The Korean text says that sign-in is required.
  EXPECT_NE(anonymous.body.find("로그인이 필요합니다"), std::string::npos);
}

TEST_F(RefServiceTest, PageOriginMayCallTheAccountAndManifestRoutes) {
  HttpReply preflight =
      service_.request("OPTIONS", "/api/v1/agent/login", "",
                       {"Origin: kavelo://localhost", "Access-Control-Request-Method: POST",
                        "Access-Control-Request-Headers: content-type"});
  // A browser sends the preflight without the token, so it must succeed unauthenticated.
  // Authorization has to be listed by name, because a wildcard does not cover it.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight.header("Access-Control-Allow-Headers").find("Authorization"),
            std::string::npos);
  // This request has no token and is refused, yet the header must be there or the page could not
  // read the refusal.
  EXPECT_EQ(
      service_.request("GET", "/api/v1/modules/manifest").header("Access-Control-Allow-Origin"),
      "*");
}

TEST(RefServiceUpdateTest, UpdateEndpointServesManifestAndFiles) {
  RefService plain;
  // Without an update manifest the route answers 204, no content, rather than an error.
  EXPECT_EQ(plain.request("GET", "/downloads/latest.json").status, 204);

  TempDir files;
  write_file(files / "latest.json", R"({"version":"9.9.9"})");
  write_file(files / "setup.bin", "package bytes");
  RefServiceOptions options;
  options.args = {"--update-manifest", (files / "latest.json").string(), "--update-dir",
                  files.path().string()};
  options.test_knobs = true;
  RefService service(options);
  HttpReply manifest = service.request("GET", "/downloads/latest.json");
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.header("Content-Type"), "application/json");
  EXPECT_EQ(manifest.json()["version"], "9.9.9");
  EXPECT_EQ(service.request("GET", "/downloads/files/setup.bin").body, "package bytes");
  EXPECT_EQ(service.request("GET", "/downloads/files/missing.bin").status, 404);
  EXPECT_EQ(service.request("GET", "/downloads/files/..%2Flatest.json").status, 404);
  // %2B is an encoded plus sign. The knob sends its text as the length unchanged, here "+13" for a
  // body of 13 bytes.
  HttpReply odd = service.request("GET", "/downloads/files/setup.bin?length=%2B13");
  EXPECT_EQ(odd.header("Content-Length"), "+13");
}

// The service with one small file to download, with or without the test knobs.
class RefServiceKnobsTest : public ::testing::Test {
 protected:
  // RefService can be neither copied nor moved, so it is handed over behind a pointer. The test's
  // local pointer goes before the fixture does, so the served folder outlasts the service.
  std::unique_ptr<RefService> serving_a_file(bool test_knobs) {
    write_file(files_ / "setup.bin", "package bytes");
    RefServiceOptions options;
    options.args = {"--update-dir", files_.path().string()};
    options.test_knobs = test_knobs;
    return std::make_unique<RefService>(options);
  }

  TempDir files_;
};

TEST_F(RefServiceKnobsTest, QueryIsIgnoredWithoutTheTestFlag) {
  auto service_owner = serving_a_file(/*test_knobs=*/false);
  const RefService& service = *service_owner;
  // The checks on status, body and length together would show a knob taking effect: status=500 in
  // the first, a shortened body in the second, a missing length in the third.
  for (const char* knobs : {"status=500", "location=http%3A%2F%2Fexample.com%2F", "redirects=3",
                            "cut_after=2", "slow_ms=5000", "no_length=1"}) {
    SCOPED_TRACE(knobs);
    HttpReply reply = service.request("GET", std::string("/downloads/files/setup.bin?") + knobs);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "package bytes");
    EXPECT_EQ(reply.header("Content-Length"), "13");
  }
}

TEST_F(RefServiceKnobsTest, KnobsStayWithinTheirLimits) {
  auto service_owner = serving_a_file(/*test_knobs=*/true);
  const RefService& service = *service_owner;
  struct Case {
    std::string knobs;
    long status;
  };
  auto location = [](const char* encoded) { return std::string("location=") + encoded; };
  for (const Case& c : {
           Case{location("http%3A%2F%2Fexample.com%2F"), 400},
           Case{location("%2F%2Fexample.com%2Fx"), 400},
           Case{location("%2F%5Cexample.com%2Fx"), 400},
           Case{location("https%3Aexample.com"), 400},
           Case{location("http%3A%2F%2Flocalhost.example.com%2F"), 400},
           Case{location("http%3A%2F%2F127.0.0.1.example.com%2F"), 400},
           Case{location("http%3A%2F%2F127.0.0.1%40example.com%2F"), 400},
           Case{location("http%3A%2F%2F%5B%3A%3A1"), 400},
           Case{location("%2Fdownloads%2Ffiles%2Fsetup.bin"), 302},
           Case{location("http%3A%2F%2Fexample.com%40127.0.0.1%3A1%2F"), 302},
           Case{location("http%3A%2F%2FLOCALHOST%3A1%2F"), 302},
           Case{location("http%3A%2F%2F0.0.0.0%3A1%2F"), 302},
           Case{location("http%3A%2F%2F%5B%3A%3A1%5D%3A1%2F"), 302},
           Case{location("file%3A%2F%2F%2Fetc%2Fpasswd"), 302},
           Case{"redirects=20", 302},
           Case{"redirects=21", 400},
           Case{"slow_ms=10001", 400},
       }) {
    SCOPED_TRACE(c.knobs);
    // The 302 is seen as the answer itself, not followed, so nothing has to listen on port 1.
    EXPECT_EQ(service.request("GET", "/downloads/files/setup.bin?" + c.knobs).status, c.status);
  }

  // Slow answers hold a thread each; only a few may run at once.
  std::vector<std::thread> slow;
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated under them.
  std::vector<long> statuses(kSlowAnswersAtOnce);
  for (int i = 0; i < kSlowAnswersAtOnce; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    slow.emplace_back([&, i] {
      statuses[i] =
          service.request("GET", "/downloads/files/setup.bin?chunk=4&slow_ms=2000").status;
    });
  }
  // Long enough for all eight to have begun, and shorter than a slow answer takes; otherwise the
  // next request would find a free place.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The ninth answer with a pause is turned away however short its pause, while a plain download
  // needs no place and still works.
  EXPECT_EQ(service.request("GET", "/downloads/files/setup.bin?slow_ms=1").status, 503);
  EXPECT_EQ(service.request("GET", "/downloads/files/setup.bin").status, 200);
  // The results may be read only after joining; the last request then shows that the places were
  // given back.
  for (auto& thread : slow) thread.join();
  for (long status : statuses) EXPECT_EQ(status, 200);
  EXPECT_EQ(service.request("GET", "/downloads/files/setup.bin?slow_ms=1").status, 200);
}

}  // namespace
}  // namespace kavelo::test
