/*
 * Parses URL text into a Url and writes a Url back out as text. `parse` strips and decodes the
 * input and hands it to Parser, whose `run` feeds it one code point at a time to `consume`; the
 * states there collect text in `buffer_`, store finished parts in `url_`, or step back so that
 * another state reads the same text. The scheme is settled first, because the rules for slashes,
 * ports, empty hosts and escapes depend on it. Parts are stored already encoded and normalised, so
 * `href` only has to join them.
 */
#include "url/url.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/ascii.h"
#include "url/url_encoding.h"
#include "url/url_host.h"

namespace kavelo::url {

using detail::append_percent_encoded;
using detail::append_utf8;
using detail::EncodeSet;

namespace {

// Marks the end of input. It lies above U+10FFFF, so it equals no real code point, and a state
// must test for it before appending `c`.
constexpr char32_t kEnd = 0xFFFFFFFF;

constexpr char kRelativeWithoutBase[] = "relative URL without a base";
constexpr char kRelativeWithOpaqueBase[] = "relative URL with a cannot-be-a-base base";
constexpr char kEmptyHost[] = "empty host";
constexpr char kInvalidPort[] = "invalid port number";
constexpr char kTooLong[] = "URLs more than 4 GB are not supported";

// For these a backslash counts as a slash, an empty host is refused (except for "file") and the
// query also escapes the single quote. The comparison is exact, so the scheme must already be
// lower-case, as kScheme leaves it.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Accepts "C|" as well as "C:"; `end_path_segment` turns the bar into a colon when it stores the
// drive.
bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// The drive must be a whole segment: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view text) {
  return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
         (text.size() == 2 || text[2] == '/' || text[2] == '\\' || text[2] == '?' ||
          text[2] == '#');
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// Segments arrive here with their escapes intact, so the escaped spellings of a dot must match
// too: "/a/%2e%2e/b" becomes "/b".
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

// Counts every byte that is not a UTF-8 continuation byte. `pointer_` indexes code points, so
// stepping back over "é" is one step although the buffer holds two bytes.
std::size_t count_code_points(std::string_view utf8) {
  return std::count_if(utf8.begin(), utf8.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Drops leading and trailing C0 controls and spaces, and every tab and line break.
std::string strip_input(std::string_view input) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the test and
  // be cut from the ends of UTF-8 text.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The states up to kRelativeSlash settle how the text relates to the base; from kAuthority on they
// follow the order of the URL's parts, with the kFile states as a separate way in for "file".
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// The state machine of the basic URL parser, one code point at a time. The pointer may step
// back to re-read a code point in another state, hence its signed type.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Delivers the end of input to `consume` like a code point, so the current state can finish its
  // part. A state that steps back from the end gets another pass in its new state. The result is
  // moved out, so one Parser serves one run.
  Result<Url> run() {
    for (;; ++pointer_) {
      if (auto step = consume(at(pointer_)); !step) return fail(step.error());
      // The size is made signed because `pointer_` may be -1 here after a restart; an unsigned
      // comparison would see a huge number and stop at once.
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? input_[i] : kEnd;
  }
  // The code points after the current one.
  std::u32string_view remaining() const { return rest_from(pointer_ + 1); }
  std::u32string_view rest_from(std::ptrdiff_t i) const {
    return static_cast<std::size_t>(i) < input_.size() ? std::u32string_view(input_).substr(i)
                                                       : std::u32string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  bool is_path_end(char32_t c) const {
    return c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }
  bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }
  // Cancels the step `run` is about to take, so the new state sees the current code point again,
  // kEnd included.
  void reprocess_in(State state) {
    state_ = state;
    --pointer_;
  }
  // An empty but present query lets `href` keep a lone "?", and gives kQuery a string to append
  // to.
  void start_query() {
    url_.query_ = "";
    state_ = State::kQuery;
  }
  void start_fragment() {
    url_.fragment_ = "";
    state_ = State::kFragment;
  }

  // A file path that is just a drive keeps it, so ".." cannot climb above "/C:". An empty path
  // stays empty, so surplus ".." segments have no effect.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  // Needs a base; the states that call it are entered only when there is one.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // `c` must be the code point at `pointer_`. After success `run` advances by one, so a case that
  // has used up a second code point adds one itself.
  Status consume(char32_t c) {
    switch (state_) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += static_cast<char>(ascii_lower(c));
          state_ = State::kScheme;
        } else {
          reprocess_in(State::kNoScheme);
        }
        return {};

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += static_cast<char>(ascii_lower(c));
        } else if (c == ':') {
          // The scheme must be in `url_` before the tests below, as `special()` reads it there;
          // the emptied buffer is reused by later states.
          url_.scheme_ = std::exchange(buffer_, {});
          if (url_.scheme_ == "file") {
            state_ = State::kFile;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            // However many slashes and backslashes follow, they only lead to the authority.
            state_ = State::kSpecialAuthorityIgnoreSlashes;
          } else if (remaining().starts_with(U'/')) {
            state_ = State::kPathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path_ = "";
            state_ = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          buffer_.clear();
          state_ = State::kNoScheme;
          // `run` adds one, so reading resumes at index 0.
          pointer_ = -1;
        }
        return {};

      case State::kNoScheme:
        if (!base_) return fail(kRelativeWithoutBase);
        // An opaque path has no segments to resolve against: "#x" works on the base "mailto:a@b",
        // "x" does not.
        if (base_->has_opaque_path() && c != '#') return fail(kRelativeWithOpaqueBase);
        if (base_->has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          start_fragment();
        } else {
          reprocess_in(base_->scheme_ == "file" ? State::kFile : State::kRelative);
        }
        return {};

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with(U'/')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          reprocess_in(State::kRelative);
        }
        return {};

      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          reprocess_in(State::kPath);
        }
        return {};

      case State::kRelative:
        // Must come before `is_slash`, which accepts a backslash only once the scheme is known to
        // be special.
        url_.scheme_ = base_->scheme_;
        if (is_slash(c)) {
          state_ = State::kRelativeSlash;
          return {};
        }
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEnd) {
          // Other text replaces the last segment and drops the base's query: "c" against "/a/b?q"
          // gives "/a/c".
          url_.query_.reset();
          shorten_path();
          reprocess_in(State::kPath);
        }
        return {};

      case State::kRelativeSlash:
        if (is_slash(c)) {
          state_ = special() ? State::kSpecialAuthorityIgnoreSlashes : State::kAuthority;
        } else {
          // `path_` is still empty here, so "/x" keeps the base's authority but starts from the
          // root.
          copy_authority_from_base();
          reprocess_in(State::kPath);
        }
        return {};

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') reprocess_in(State::kAuthority);
        return {};

      // Whether the text is credentials or a host shows only at an "@" or at the end of the
      // authority, so it is collected first and interpreted afterwards.
      case State::kAuthority:
        if (c == '@') {
          take_credentials();
        } else if (is_path_end(c)) {
          if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);
          // Read the same text again, this time as the host.
          pointer_ -= static_cast<std::ptrdiff_t>(count_code_points(buffer_)) + 1;
          buffer_.clear();
          state_ = State::kHost;
        } else {
          append_utf8(buffer_, c);
        }
        return {};

      case State::kHost:
        // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the last one starts
        // the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail(kEmptyHost);
          if (auto host = take_host(); !host) return host;
          state_ = State::kPort;
        } else if (is_path_end(c)) {
          --pointer_;
          if (special() && buffer_.empty()) return fail(kEmptyHost);
          if (auto host = take_host(); !host) return host;
          state_ = State::kPathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          append_utf8(buffer_, c);
        }
        return {};

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (is_path_end(c)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer_) {
              port = port * 10 + (digit - '0');
              // Testing after each digit keeps `port` from overflowing however many digits follow;
              // leading zeros do not matter, so "0080" is 80.
              if (port > 65535) return fail(kInvalidPort);
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          reprocess_in(State::kPathStart);
        } else {
          return fail(kInvalidPort);
        }
        return {};

      case State::kFile:
        // Needed when kNoScheme leads here, since only the base's scheme is known then and later
        // tests read it from `url_`.
        url_.scheme_ = "file";
        url_.host_ = "";
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEnd) {
            url_.query_.reset();
            if (starts_with_windows_drive_letter(rest_from(pointer_))) {
              url_.path_.clear();
            } else {
              shorten_path();
            }
            reprocess_in(State::kPath);
          }
        } else {
          reprocess_in(State::kPath);
        }
        return {};

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(rest_from(pointer_)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          reprocess_in(State::kPath);
        }
        return {};

      case State::kFileHost:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(detail::code_points(buffer_))) {
            // "file://C:/" names a drive, not a host: the buffer goes on into the path.
            state_ = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_ = "";
            state_ = State::kPathStart;
          } else {
            if (auto host = take_host(); !host) return host;
            if (url_.host_ == "localhost") url_.host_ = "";
            state_ = State::kPathStart;
          }
        } else {
          append_utf8(buffer_, c);
        }
        return {};

      case State::kPathStart:
        if (special()) {
          state_ = State::kPath;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEnd) {
          state_ = State::kPath;
          if (c != '/') --pointer_;
        }
        return {};

      case State::kPath:
        if (is_path_end(c)) {
          end_path_segment(c);
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          // The set does not contain "%", so escapes already in the input are not encoded twice.
          append_percent_encoded(buffer_, c, EncodeSet::kPath);
        }
        return {};

      case State::kOpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // A space right before the query or fragment is kept visible, so the path does not
          // lose it when the URL is written out and read back.
          char32_t next = at(pointer_ + 1);
          *url_.opaque_path_ += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEnd) {
          append_percent_encoded(*url_.opaque_path_, c, EncodeSet::kC0Control);
        }
        return {};

      case State::kQuery:
        if (c == '#') {
          start_fragment();
        } else if (c != kEnd) {
          append_percent_encoded(*url_.query_, c,
                                 special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        return {};

      case State::kFragment:
        if (c != kEnd) append_percent_encoded(*url_.fragment_, c, EncodeSet::kFragment);
        return {};
    }
    return {};
  }

  // "user:pass@" ends: the buffer so far is the user information (an earlier "@" belongs to it).
  void take_credentials() {
    // The "@" that ended the previous round was part of the credentials, so it goes back in
    // escaped: for "a@b@h" the user name is "a", then "a%40b".
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char32_t c : detail::code_points(buffer_)) {
      // The flag outlasts the call, so in "u:p@q@h" the text after the first "@" continues the
      // password, giving "p%40q".
      if (c == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, c,
                             EncodeSet::kUserinfo);
    }
    buffer_.clear();
  }

  // Empties the buffer on success, because kPort and kPath append to it without clearing it first.
  Status take_host() {
    auto host = detail::parse_host(detail::code_points(buffer_), !special());
    if (!host) return fail(host.error());
    url_.host_ = std::move(*host);
    buffer_.clear();
    return {};
  }

  // Resolves dot segments as they end. After a final ".." an empty segment keeps the trailing
  // slash: "/a/b/.." gives "/a/". In "/a/b/../c" the next segment takes that place, giving "/a/c".
  void end_path_segment(char32_t c) {
    bool slash_follows = is_slash(c);
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash_follows) url_.path_.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash_follows) url_.path_.emplace_back();
    } else {
      if (url_.scheme_ == "file" && url_.path_.empty() &&
          is_windows_drive_letter(detail::code_points(buffer_))) {
        // A drive letter is one byte, so index 1 is the colon or bar.
        buffer_[1] = ':';
      }
      url_.path_.push_back(buffer_);
    }
    buffer_.clear();
  }

  std::u32string input_;
  // Borrowed, and null without a base; it must outlive `run`.
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t pointer_ = 0;
  // Raw text of the part being read, except in kPath, where it holds the segment already encoded.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> parse(std::string_view input, const Url* base) {
  if (input.size() >= (std::uint64_t{1} << 32)) return fail(kTooLong);
  return Parser(detail::code_points(strip_input(input)), base).run();
}

std::string Url::protocol() const {
  return scheme_ + ":";
}

// Gives "" both for an absent host and for an empty one; `href` writes "//" only for the latter.
std::string Url::hostname() const {
  return host_.value_or("");
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : "";
}

std::string Url::host() const {
  if (!host_) return "";
  return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}

// Each segment brings its own slash, so no segments give "" and a single empty one gives "/".
std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : "";
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : "";
}

// Unlike `search` and `hash`, keeps a lone "?" or "#", since an empty part differs from an absent
// one.
std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without "/." a path starting "//" would read back as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

bool Url::has_tuple_origin() const {
  return origin() != "null";
}

// The path of a blob URL is parsed as an absolute URL of its own. The nested call goes no deeper,
// because the inner scheme is http or https by then.
std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (is_special_scheme(scheme_) && scheme_ != "file") return scheme_ + "://" + host();
  return "null";
}

}  // namespace kavelo::url
