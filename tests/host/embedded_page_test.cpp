/*
 * Checks the page files built into the program against their sources in the ui folder, along with
 * the security policy sent with the page. The expected values are worked out again here: the
 * script's hash from the served bytes, the policy from content-policy.txt and the script from
 * app.js with the build's service address put in. Paths that match no file must give the page
 * document, so several tests compare with "/index.html".
 */
#include "host/embedded_page.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <map>
#include <sstream>

#include "kavelo/build_settings.h"
#include "support/temp_dir.h"

namespace kavelo::host {
namespace {

// The folder is read from the source tree when the tests run, so editing a page file without
// rebuilding makes the comparisons fail.
const std::filesystem::path kPageFolder = std::filesystem::path(KAVELO_SOURCE_DIR) / "ui";

// Builds a policy source expression, quotes included. The 32 byte digest becomes 44 base64
// characters, and EVP_EncodeBlock adds a terminating zero that its returned length leaves out, so
// 64 bytes are enough.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char text[64] = {};
  const int length = EVP_EncodeBlock(text, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), length) + "'";
}

// The policy's directives by name, each with its sources as written.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> result;
  std::size_t start = 0;
  // For "a b; c d" the first round ends at 3 and continues at 5; the second ends at the size, 8,
  // and sets start to 10, which stops the loop. A policy ending in "; " would give one more round
  // with an empty name, and so an entry the expected map lacks.
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    const std::string directive = policy.substr(start, end - start);
    const std::size_t space = directive.find(' ');
    // emplace() keeps the first entry and reports false for a repeated name. Browsers ignore the
    // repeat as well, so it would have no effect in the policy.
    EXPECT_TRUE(result.emplace(directive.substr(0, space), directive.substr(space + 1)).second)
        << "repeated directive in " << policy;
    start = end + 2;
  }
  return result;
}

// The policy as ui/content-policy.txt writes it (the page tests read the same file), with
// `hash_source` in place of {script-hash}.
std::string policy_from_file(const std::string& hash_source) {
  std::istringstream lines(test::read_file(kPageFolder / "content-policy.txt"));
  std::string policy;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    policy += (policy.empty() ? "" : "; ") + line;
  }
  const std::string placeholder = "{script-hash}";
  // The file has to contain the placeholder: without it find() gives npos and replace() throws
  // std::out_of_range.
  policy.replace(policy.find(placeholder), placeholder.size(), hash_source);
  return policy;
}

TEST(EmbeddedPage, PageDocumentCarriesThePolicyWithTheScriptHash) {
  const EmbeddedResponse page = serve_embedded("/index.html");
  ASSERT_TRUE(page.content_security_policy);
  EXPECT_EQ(page.media_type, "text/html");

  // The hash is taken over the script exactly as it is served.
  const std::string hash = sha256_source(serve_embedded("/app.js").body);
  EXPECT_EQ(embedded_script_hash_source(), hash);

  const std::map<std::string, std::string> expected{
      {"default-src", "'self' kavelo: kavelo://localhost"},
      {"script-src", "'self' 'unsafe-inline' " + hash},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob: https:"},
      {"font-src", "'self' data:"},
      {"connect-src",
       "'self' kavelo: kavelo://localhost https: http://localhost:* http://127.0.0.1:*"},
      {"frame-src", "'none'"},
      {"frame-ancestors", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
  };
  // The map comparison ignores the order of directives but shows which one differs; the text
  // comparison below also fixes their order and spacing.
  EXPECT_EQ(directives(*page.content_security_policy), expected);
  // The page tests run the page under this same policy.
  EXPECT_EQ(*page.content_security_policy, policy_from_file(hash));
}

TEST(EmbeddedPage, UnknownPathsFallBackToThePageDocument) {
  const EmbeddedResponse page = serve_embedded("/index.html");
  // An extension makes no difference: "/missing.js" is answered as text/html, with the page's
  // policy.
  for (const char* path : {"/", "", "/index", "/missing", "/missing.js", "/sub/dir/", "/app"}) {
    SCOPED_TRACE(path);
    const EmbeddedResponse response = serve_embedded(path);
    EXPECT_EQ(response.body, page.body);
    EXPECT_EQ(response.media_type, "text/html");
    EXPECT_EQ(response.content_security_policy, page.content_security_policy);
  }
}

TEST(EmbeddedPage, ServesEveryFileAsBuiltFromThePageFolder) {
  const struct {
    const char* path;
    const char* file;
    const char* media_type;
  } cases[] = {
      {"/index.html", "index.html", "text/html"},
      {"/kavelo-full.png", "kavelo-full.png", "image/png"},
      {"/kavelo-lockup-white.svg", "kavelo-lockup-white.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const EmbeddedResponse response = serve_embedded(c.path);
    EXPECT_EQ(response.body, test::read_file(kPageFolder / c.file));
    EXPECT_EQ(response.media_type, c.media_type);
    EXPECT_EQ(response.content_security_policy.has_value(), response.media_type == "text/html");
  }
  // The fourth file is app.js. It is left out of the table because its served text differs from
  // the source, and the next test covers it.
  EXPECT_EQ(embedded_files().size(), 4u);
}

TEST(EmbeddedPage, ScriptCarriesTheBuildsServiceAddress) {
  const EmbeddedResponse script = serve_embedded("/app.js");
  EXPECT_EQ(script.media_type, "text/javascript");
  EXPECT_FALSE(script.content_security_policy);

  // The served script is the source with only the default-address literal replaced.
  std::string expected = test::read_file(kPageFolder / "app.js");
  const std::string prefix = "const DEFAULT_API_URL = \"";
  // This is the position just after the opening quote. The replacement runs up to the next quote,
  // so both quotes and the rest of the line stay.
  const std::size_t start = expected.find(prefix) + prefix.size();
  expected.replace(start, expected.find('"', start) - start, build::kServiceUrl);
  EXPECT_EQ(script.body, expected);
  // Looks for the whole statement by itself, so the address is confirmed without relying on the
  // replacement above.
  EXPECT_NE(
      script.body.find("const DEFAULT_API_URL = \"" + std::string(build::kServiceUrl) + "\";\n"),
      std::string::npos);
}

TEST(EmbeddedPage, LogoIsA296By115Png) {
  const std::string png = serve_embedded("/kavelo-full.png").body;
  // A PNG starts with an 8 byte signature, then the first chunk's length (4 bytes) and its name at
  // 12. Width and height follow at 16 and 20, four bytes each, so 24 bytes cover all that is read
  // here.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The bytes are big-endian: 0, 0, 1, 40 give 1 * 256 + 40 = 296. Each goes through unsigned char
  // first, because a plain char of 0x80 or more may be negative and would set the higher bits.
  const auto be32 = [&](std::size_t at) {
    return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 |
           (unsigned char)png[at + 2] << 8 | (unsigned char)png[at + 3];
  };
  EXPECT_EQ(be32(16), 296u);
  EXPECT_EQ(be32(20), 115u);
}

}  // namespace
}  // namespace kavelo::host
