// The Authorization rule of the shared HTTP client: which redirects keep the header.
#include "net/http_client.h"

#include <gtest/gtest.h>

namespace kavelo::http {
namespace {

TEST(HttpOrigin, OnlyTheSameSchemeHostAndPortKeepTheToken) {
  struct Case {
    const char* from;
    const char* to;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8787/a", "http://127.0.0.1:8787/b?c", true},
      {"https://h.example/a", "https://H.EXAMPLE:443/b", true},
      {"http://h.example/a", "http://h.example:80/b", true},
      // Plain http on the port of https is another origin: the token would travel in the clear.
      {"https://h.example/a", "http://h.example:443/a", false},
      {"http://h.example:443/a", "https://h.example/a", false},
      {"https://h.example/a", "http://h.example/a", false},
      {"http://127.0.0.1:8787/a", "http://127.0.0.1:8788/a", false},
      {"http://127.0.0.1:8787/a", "http://localhost:8787/a", false},
      {"http://h.example/a", "ftp://h.example:80/a", false},
      {"not a url", "not a url", false},
      // The origin is the one the URL parser reads, however the URL is written.
      {"http://127.0.0.1/a", "http://127.0.0.1\\@evil.example/b", true},
      {"http://evil.example/a", "http://127.0.0.1\\@evil.example/b", false},
      {"http://127.0.0.1/a", "http://0x7f.1:80/b", true},
      {"https://evil.example/a", "HTTPS://u:p@ev%69l.EXAMPLE./b", false},
      {"https://evil.example/a", "HTTPS://u:p@ev%69l.EXAMPLE/b", true},
      {"https://b\xC3\xBC"
       "cher.example/a",
       "https://xn--bcher-kva.example/b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_origin(c.from, c.to), c.same) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace kavelo::http
