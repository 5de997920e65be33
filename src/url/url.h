#pragma once
// No Debian package offers a C++ parser that follows the WHATWG URL Standard, so this module is
// our own; international domain names go through ICU's UTS #46 processing.
//
// `parse` is the standard's basic URL parser (no state override) and the accessors answer what a
// browser's URL object answers for the same input, so a dashboard address is read here exactly as
// the dashboard window's engine will read it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavelo::url {

class Url {
 public:
  // The whole serialised URL.
  std::string href() const;
  // The scheme followed by ":".
  std::string protocol() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Host name and, when not the scheme's default, ":" and the port.
  std::string host() const;
  // The serialised host: a lower-case ASCII domain, dotted IPv4, "[IPv6]" or an opaque host.
  std::string hostname() const;
  // The port in decimal, or empty when absent or the scheme's default.
  std::string port() const;
  std::string pathname() const;
  // "?" and the query, or empty when the query is absent or empty.
  std::string search() const;
  // "#" and the fragment, or empty when the fragment is absent or empty.
  std::string hash() const;
  // The serialised origin: scheme "://" host [":" port] for http, https, ws, wss and ftp, and for
  // a blob URL whose path parses as an http or https URL that URL's origin; "null" for every other
  // URL (a blob URL wrapping ws, wss, ftp, file or another blob URL included).
  std::string origin() const;
  // True when origin() names a real (tuple) origin rather than the opaque "null".
  bool has_tuple_origin() const;

  // The scheme without its ":".
  const std::string& scheme() const { return scheme_; }
  // True for URLs such as "mailto:a@b" whose path is one opaque string; they cannot be a base.
  bool has_opaque_path() const { return opaque_path_.has_value(); }

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised; "" for the empty host
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` against `base` (nullptr: `input` must be absolute). Fails with the texts the
// page shows, such as "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character" and
// "invalid international domain name".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace kavelo::url
