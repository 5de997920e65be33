/*
 * Runs the reference service as a child process for tests and talks to it over HTTP with libcurl.
 * The constructor starts it and blocks until its first output line tells the address, from which
 * the base URL and port are taken. request() collects a reply through two callbacks, and sign_up()
 * and module_entry() build on it. Those two report a refusal as a test failure that does not stop
 * the test, so callers carry on with a placeholder result.
 */
#include "support/refservice.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace kavelo::test {

namespace {

// Header names compare without regard to case. The casts are needed because tolower is undefined
// for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// libcurl may deliver a body in several pieces, hence the append. Answering any other number than
// the bytes received would abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* reply) {
  static_cast<HttpReply*>(reply)->body.append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* reply) {
  std::string_view line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    static_cast<HttpReply*>(reply)->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

}  // namespace

std::string location_knob(std::string_view url) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string knob = "location=";
  for (unsigned char c : url) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      knob += static_cast<char>(c);
    } else {
      knob += '%';
      // The high four bits give the first hex digit and the low four the second: '/' is 0x2F, so
      // it becomes "%2F", and ':' becomes "%3A".
      knob += kDigits[c >> 4];
      knob += kDigits[c & 0x0f];
    }
  }
  return knob;
}

std::string on_unspecified_address(std::string url) {
  if (auto at = url.find("//127.0.0.1"); at != std::string::npos) url.replace(at, 11, "//0.0.0.0");
  return url;
}

// The first match wins when a header is repeated.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

Json HttpReply::json() const {
  // The false turns exceptions off, so a body that is not JSON gives a discarded value. Callers
  // check is_object() before using it.
  return Json::parse(body, nullptr, false);
}

RefService::RefService(RefServiceOptions options) {
  if (options.data_folder) {
    data_folder_ = *options.data_folder;
  } else {
    // Without a given folder the service gets a temporary one that this object owns.
    own_data_ = std::make_unique<TempDir>();
    data_folder_ = own_data_->path();
  }
  // Port 0 lets the system pick a free port, so services can run side by side; the real number
  // comes from the line read below.
  std::vector<std::string> argv{KAVELO_REFSERVICE_PATH, "--port", "0",
                                "--exit-with-parent",   "--data", data_folder_.string()};
  // Tests create many accounts; a quick password hash keeps them fast.
  if (std::find(options.args.begin(), options.args.end(), "--hash-iterations") ==
      options.args.end()) {
    argv.insert(argv.end(), {"--hash-iterations", "1000"});
  }
  if (options.log_requests) argv.push_back("--log-requests");
  if (options.test_knobs) argv.push_back("--test-knobs");
  // The caller's arguments go last, and the default hash count above is left out when they bring
  // their own.
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  process_ = std::make_unique<BackgroundProcess>(argv);
  auto line = process_->read_line();
  constexpr std::string_view kPrefix = "listening on ";
  // No output at all and an unexpected first line both end here, with the line quoted in the
  // message.
  if (!line || !line->starts_with(kPrefix)) {
    throw std::runtime_error("the reference service did not start: " +
                             line.value_or("(no output)"));
  }
  base_url_ = line->substr(kPrefix.size());
  port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
}

RefService::~RefService() = default;

HttpReply RefService::request(const std::string& method, std::string_view path,
                              const std::string& body,
                              const std::vector<std::string>& header_lines) const {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) return reply;
  std::string address = url(path);
  curl_slist* headers = nullptr;
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // The body is sent for POST alone; for other methods it is ignored.
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so body
    // must live until the transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  // The status is filled in only after a completed transfer, whatever HTTP code came back. After a
  // failed one, reply may still hold headers or part of a body.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  }
  // libcurl uses the list during the transfer without taking ownership, so it is freed afterwards.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

std::string RefService::sign_up(const std::string& email, const std::string& password) {
  Json body = {{"email", email}, {"password", password}};
  HttpReply reply =
      request("POST", "/api/v1/agent/signup", body.dump(), {"Content-Type: application/json"});
  Json answer = reply.json();
  // The object check comes before contains() and the lookup, so a reply that is not JSON becomes a
  // test failure with its status and body shown.
  if (reply.status != 200 || !answer.is_object() || !answer.contains("token")) {
    ADD_FAILURE() << "sign-up refused: " << reply.status << " " << reply.body;
    return "";
  }
  return answer["token"].get<std::string>();
}

Json RefService::module_entry(const std::string& token, std::string_view id) const {
  Json manifest =
      request("GET", "/api/v1/modules/manifest", "", {"Authorization: Bearer " + token}).json();
  if (manifest.is_object()) {
    // A manifest without "modules" counts as an empty list and ends in the same failure as an
    // unknown id.
    for (const auto& entry : manifest.value("modules", Json::array())) {
      if (entry.value("id", "") == id) return entry;
    }
  }
  ADD_FAILURE() << "module " << id << " is not offered";
  return Json::object();
}

}  // namespace kavelo::test
