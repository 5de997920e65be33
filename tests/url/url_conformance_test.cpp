// The parser against the URL Standard's own conformance data, kept in tests/data/url/.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "core/json.h"
#include "url/url.h"

namespace kavelo::url {
namespace {

// Runs the URL parser over two sets of conformance cases and counts how many agree. Both tests
// load a JSON array, skip entries that are not objects, and turn each case into a text of
// differences, where an empty text means agreement. A difference is recorded as a failure without
// stopping the loop, so one run shows them all. Host names listed as known disagreements are
// excused, but report() fails the test for a listed name that did not disagree.
Json read_data(const std::string& name) {
  std::ifstream file(std::string(KAVELO_TEST_DATA) + "/url/" + name);
  EXPECT_TRUE(file) << "missing test data " << name;
  return Json::parse(file);
}

// Host names whose answer depends on the Unicode version of the IDNA mapping table: the data
// follows Unicode 16's table, ICU 72 (on Linux and, cross-built, on Windows) carries Unicode
// 15.0's. Keyed by input, with the reason. When ICU catches up they agree and the test asks for
// the entry to go.
const std::map<std::string, std::string> kToAsciiUnicodeVersionCases = {
    {"look\u180Eout.net", "U+180E is ignored in the newer table, disallowed in the older"},
    {"look\u206Bout.net", "U+206B is ignored in the newer table, disallowed in the older"},
    {"\u04C0.com", "U+04C0 maps to U+04CF in the newer table, disallowed in the older"},
    {"\u2183.com", "U+2183 maps to U+2184 in the newer table, disallowed in the older"},
    {"\U0002F868.com", "U+2F868 maps to U+36FC in the newer table, disallowed in the older"},
    {"\u1E9E.com", "U+1E9E maps to U+00DF in the newer table, to \"ss\" in the older"},
    {"\u1E9E.foo.com", "U+1E9E maps to U+00DF in the newer table, to \"ss\" in the older"},
};

// Puts every component on one line, so a failure message shows where misplaced text ended up.
std::string describe(const Url& url) {
  return "href=" + url.href() + " origin=" + url.origin() + " protocol=" + url.protocol() +
         " username=" + url.username() + " password=" + url.password() + " host=" + url.host() +
         " hostname=" + url.hostname() + " port=" + url.port() + " pathname=" + url.pathname() +
         " search=" + url.search() + " hash=" + url.hash();
}

// Empty when the parse agrees with the case, else what differs.
std::string compare(const Json& expected, const Result<Url>& parsed) {
  // A case without this key expects success. A case that expects failure is settled here, before
  // any component is looked up.
  if (expected.value("failure", false)) {
    return parsed ? "expected failure, got " + describe(*parsed) : "";
  }
  if (!parsed) return "expected success, got \"" + parsed.error() + "\"";
  const Url& url = *parsed;
  std::string differences;
  auto check = [&](const char* key, const std::string& actual) {
    // A component the case does not give is not compared. Differences add up, so one case can
    // report several: an expected empty port parsed as 81 adds port: expected "", got "81".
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
  // Walks the list and not the disagreements: unlisted ones have already failed in the calling
  // test. With an empty list only the tally is printed.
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
  int total = 0, agreed = 0;
  for (const Json& entry : cases) {
    if (!entry.is_object()) continue;
    ++total;
    std::string input = entry["input"];
    // Starts as a failure, so a base that does not parse counts as a failed parse of the whole
    // case. That agrees with a case expecting failure and is a difference for the others.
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
      ADD_FAILURE() << "input \"" << input << "\" base "
                    << (entry["base"].is_string() ? entry["base"].get<std::string>() : "none")
                    << ": " << differences;
    }
  }
  report("urltestdata.json", agreed, total, {}, {});
}

TEST(UrlConformance, AgreesWithToAsciiData) {
  Json cases = read_data("toascii.json");
  int total = 0, agreed = 0;
  std::set<std::string> known_seen;
  for (const Json& entry : cases) {
    if (!entry.is_object()) continue;
    ++total;
    std::string input = entry["input"];
    // The host name is tested inside a full https address. The path /x after it shows whether the
    // input stayed within the host: an input of a?b would give host a, path / and search ?b/x.
    auto parsed = parse("https://" + input + "/x");
    std::string differences;
    // A null output means that the host must be refused. It has to be tested first, because the
    // branches below read the output as a string.
    if (entry["output"].is_null()) {
      if (parsed) differences = "expected failure, got host " + parsed->host();
    } else if (!parsed) {
      differences =
          "expected " + entry["output"].get<std::string>() + ", got \"" + parsed.error() + "\"";
    } else if (const auto expected = entry["output"].get<std::string>();
               parsed->host() != expected || parsed->hostname() != expected ||
               parsed->pathname() != "/x") {
      differences = "expected " + expected + ", got " + describe(*parsed);
    }
    if (differences.empty()) {
      ++agreed;
    } else if (kToAsciiUnicodeVersionCases.contains(input)) {
      known_seen.insert(input);
    } else {
      ADD_FAILURE() << "host \"" << input << "\": " << differences;
    }
  }
  report("toascii.json", agreed, total, known_seen, kToAsciiUnicodeVersionCases);
}

}  // namespace
}  // namespace kavelo::url
