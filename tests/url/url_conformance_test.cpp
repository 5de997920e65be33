// The parser against the URL Standard's own conformance data, kept in tests/data/url/.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "core/json.h"
#include "url/url.h"

namespace kavelo::url {
namespace {

Json read_data(const std::string& name) {
  std::ifstream file(std::string(KAVELO_TEST_DATA) + "/url/" + name);
  EXPECT_TRUE(file) << "missing test data " << name;
  return Json::parse(file);
}

// Host names whose answer depends on the Unicode version of the IDNA mapping table: the data
// follows Unicode 16's table, the system's ICU carries Unicode 15.0's. Keyed by input, with the
// reason. When ICU catches up they agree and the test asks for the entry to go.
const std::map<std::string, std::string> kToAsciiUnicodeVersionCases = {
    {"look\u180Eout.net", "U+180E is ignored in the newer table, disallowed in the older"},
    {"look\u206Bout.net", "U+206B is ignored in the newer table, disallowed in the older"},
    {"\u04C0.com", "U+04C0 maps to U+04CF in the newer table, disallowed in the older"},
    {"\u2183.com", "U+2183 maps to U+2184 in the newer table, disallowed in the older"},
    {"\U0002F868.com", "U+2F868 maps to U+36FC in the newer table, disallowed in the older"},
    {"\u1E9E.com", "U+1E9E maps to U+00DF in the newer table, to \"ss\" in the older"},
    {"\u1E9E.foo.com", "U+1E9E maps to U+00DF in the newer table, to \"ss\" in the older"},
};

#ifdef _WIN32
// On Windows host names go through the system's IDN conversion, whose answers differ from the
// data in some cases (listed in docs/architecture.md). Those cases are tallied and printed rather
// than failed, and their count may not grow past the one measured under Wine 8 (which maps
// transitionally, as IDNA 2003 did: "faß" becomes "fass", joiners go, and lengths are checked).
constexpr bool kSystemIdn = true;
constexpr int kMeasuredUrlTestDataIdnDisagreements = 1;
constexpr int kMeasuredToAsciiIdnDisagreements = 25;
#else
constexpr bool kSystemIdn = false;
constexpr int kMeasuredUrlTestDataIdnDisagreements = 0;
constexpr int kMeasuredToAsciiIdnDisagreements = 0;
#endif

// Whether a case's answer depends on international domain name processing.
bool involves_idn(const std::string& input) {
  std::string lower;
  for (char c : input) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("xn--") != std::string::npos ||
         std::ranges::any_of(input, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Counts a disagreement: a failure, unless it is one of the system IDN's own answers.
void disagree(const std::string& input, const std::string& message, int& system_idn_cases) {
  if (kSystemIdn && involves_idn(input)) {
    ++system_idn_cases;
    std::cout << "  system IDN disagreement: " << message << "\n";
    return;
  }
  ADD_FAILURE() << message;
}

std::string describe(const Url& url) {
  return "href=" + url.href() + " origin=" + url.origin() + " protocol=" + url.protocol() +
         " username=" + url.username() + " password=" + url.password() + " host=" + url.host() +
         " hostname=" + url.hostname() + " port=" + url.port() + " pathname=" + url.pathname() +
         " search=" + url.search() + " hash=" + url.hash();
}

// Empty when the parse agrees with the case, else what differs.
std::string compare(const Json& expected, const Result<Url>& parsed) {
  if (expected.value("failure", false)) {
    return parsed ? "expected failure, got " + describe(*parsed) : "";
  }
  if (!parsed) return "expected success, got \"" + parsed.error() + "\"";
  const Url& url = *parsed;
  std::string differences;
  auto check = [&](const char* key, const std::string& actual) {
    if (expected.contains(key) && expected[key].get<std::string>() != actual) {
      differences += std::string(key) + ": expected \"" + expected[key].get<std::string>() +
                     "\", got \"" + actual + "\"; ";
    }
  };
  check("href", url.href());
  check("origin", url.origin());
  check("protocol", url.protocol());
  check("username", url.username());
  check("password", url.password());
  check("host", url.host());
  check("hostname", url.hostname());
  check("port", url.port());
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  return differences;
}

// Prints the tally and checks that every listed disagreement still disagrees.
void report(const char* data, int agreed, int total, const std::set<std::string>& disagreed,
            const std::map<std::string, std::string>& known) {
  std::cout << data << ": " << agreed << " of " << total << " cases agree\n";
  for (const auto& [input, reason] : known) {
    if (disagreed.contains(input)) {
      std::cout << "  known disagreement \"" << input << "\": " << reason << "\n";
    } else {
      ADD_FAILURE() << "\"" << input << "\" agrees now; take it off the list of disagreements";
    }
  }
}

TEST(UrlConformance, AgreesWithUrlTestData) {
  Json cases = read_data("urltestdata.json");
  int total = 0, agreed = 0, system_idn_cases = 0;
  for (const Json& entry : cases) {
    if (!entry.is_object()) continue;
    ++total;
    std::string input = entry["input"];
    Result<Url> parsed = fail("base did not parse");
    if (entry["base"].is_string()) {
      auto base = parse(entry["base"].get<std::string>());
      if (base) parsed = parse(input, &*base);
    } else {
      parsed = parse(input);
    }
    std::string differences = compare(entry, parsed);
    if (differences.empty()) {
      ++agreed;
    } else {
      disagree(input,
               "input \"" + input + "\" base " +
                   (entry["base"].is_string() ? entry["base"].get<std::string>() : "none") + ": " +
                   differences,
               system_idn_cases);
    }
  }
  report("urltestdata.json", agreed, total, {}, {});
  EXPECT_LE(system_idn_cases, kMeasuredUrlTestDataIdnDisagreements);
}

TEST(UrlConformance, AgreesWithToAsciiData) {
  Json cases = read_data("toascii.json");
  int total = 0, agreed = 0, system_idn_cases = 0;
  std::set<std::string> known_seen;
  for (const Json& entry : cases) {
    if (!entry.is_object()) continue;
    ++total;
    std::string input = entry["input"];
    auto parsed = parse("https://" + input + "/x");
    std::string differences;
    if (entry["output"].is_null()) {
      if (parsed) differences = "expected failure, got host " + parsed->host();
    } else if (!parsed) {
      differences =
          "expected " + entry["output"].get<std::string>() + ", got \"" + parsed.error() + "\"";
    } else if (parsed->host() != entry["output"] || parsed->hostname() != entry["output"] ||
               parsed->pathname() != "/x") {
      differences = "expected " + entry["output"].get<std::string>() + ", got " + describe(*parsed);
    }
    if (differences.empty()) {
      ++agreed;
    } else if (!kSystemIdn && kToAsciiUnicodeVersionCases.contains(input)) {
      known_seen.insert(input);
    } else {
      disagree(input, "host \"" + input + "\": " + differences, system_idn_cases);
    }
  }
  report("toascii.json", agreed, total, known_seen,
         kSystemIdn ? std::map<std::string, std::string>{} : kToAsciiUnicodeVersionCases);
  EXPECT_LE(system_idn_cases, kMeasuredToAsciiIdnDisagreements);
}

}  // namespace
}  // namespace kavelo::url
