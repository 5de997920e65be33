#include "accounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/json.h"
#include "crypto.h"
#include "files.h"

namespace kavelo::refservice {

namespace {

constexpr std::size_t kMinimumPasswordLength = 8;
constexpr std::size_t kMaximumPasswordBytes = 1024;
constexpr std::size_t kMaximumEmailBytes = 254;

std::string normalised_email(std::string_view email) {
  std::string out(email);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// A shape check, not full address syntax: exactly one '@' with something on both sides, and no
// spaces or ASCII control characters. "a@b" passes; "@b", "a@" and "a@b@c" do not.
bool is_plausible_email(std::string_view email) {
  if (email.empty() || email.size() > kMaximumEmailBytes) return false;
  auto at = email.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == email.size()) return false;
  if (email.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(email.begin(), email.end(),
                      [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). Four Hangul syllables take 12
// bytes but count as 4, so they fall short of the minimum of 8.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xc0) != 0x80; }));
}

ApiError invalid_credentials() {
  return {401, "이메일 또는 비밀번호가 올바르지 않습니다.", "invalid credentials"};
}

// Holds the checks common to sign-up and login; the minimum length stays out of it, so a short
// password at login gets the ordinary credentials refusal.
std::optional<ApiError> check_input(std::string_view email, std::string_view password) {
  if (!is_plausible_email(email)) {
    return ApiError{400, "이메일 주소 형식이 올바르지 않습니다.", "invalid email"};
  }
  if (password.empty() || password.size() > kMaximumPasswordBytes) {
    return ApiError{400, "비밀번호를 확인하세요.", "invalid password"};
  }
  return std::nullopt;
}

}  // namespace

AccountStore::AccountStore(std::optional<std::filesystem::path> file, std::uint32_t hash_iterations)
    : file_(std::move(file)), hash_iterations_(hash_iterations) {}

// Having no configured file, or none on disk yet, is a successful start with empty maps.
std::expected<void, std::string> AccountStore::load() {
  if (!file_ || !std::filesystem::exists(*file_)) return {};
  // A file that cannot be opened reads as empty, which is not a JSON object.
  Json data = Json::parse(read_file(*file_).value_or(""), nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    return std::unexpected(file_->string() + " is not a JSON object");
  }
  std::lock_guard lock(mutex_);
  // Each account keeps the iteration count it was hashed with, so a different hash_iterations_
  // affects new accounts while old passwords still verify.
  for (const auto& entry : data.value("accounts", Json::array())) {
    accounts_[entry.value("email", "")] = {entry.value("salt", ""), entry.value("hash", ""),
                                           entry.value("iterations", 0u)};
  }
  for (const auto& entry : data.value("tokens", Json::array())) {
    token_owners_[entry.value("sha256", "")] = entry.value("email", "");
  }
  return {};
}

// Rewrites the whole file from the maps on each call.
void AccountStore::save_locked() const {
  if (!file_) return;
  Json data = {{"accounts", Json::array()}, {"tokens", Json::array()}};
  for (const auto& [email, account] : accounts_) {
    data["accounts"].push_back({{"email", email},
                                {"salt", account.salt},
                                {"hash", account.hash},
                                {"iterations", account.iterations}});
  }
  for (const auto& [digest, email] : token_owners_) {
    data["tokens"].push_back({{"sha256", digest}, {"email", email}});
  }
  // Written beside the file and renamed over it, readable by the owner only.
  std::filesystem::path temporary = file_->string() + ".tmp";
  std::string text = data.dump(2) + "\n";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // Only a complete write reaches the rename, so a partly written temporary never replaces the
  // earlier file.
  if (written) std::filesystem::rename(temporary, *file_);
}

// The caller gets the token itself, 64 hex characters from 32 random bytes, and the map keeps just
// its digest, so it cannot be shown again later. Earlier tokens of the account stay valid.
std::string AccountStore::issue_token_locked(const std::string& email) {
  std::string token = random_hex(32);
  token_owners_[sha256_hex(token)] = email;
  save_locked();
  return token;
}

std::expected<std::string, ApiError> AccountStore::sign_up(std::string_view email,
                                                           std::string_view password) {
  if (auto refused = check_input(email, password)) return std::unexpected(*refused);
  if (code_points(password) < kMinimumPasswordLength) {
    return std::unexpected(
        ApiError{400, "비밀번호는 8자 이상이어야 합니다.", "password too short"});
  }
  std::string key = normalised_email(email);
  ApiError exists{409, "이미 가입된 이메일입니다.", "account exists"};
  {
    std::lock_guard lock(mutex_);
    // An early exit that spares the slow hash for a taken address; it does not reserve the
    // address.
    if (accounts_.contains(key)) return std::unexpected(exists);
  }
  // The slow hash runs outside the lock, so one sign-up does not hold back every other request.
  Account account{random_hex(16), "", hash_iterations_};
  account.hash = password_hash(password, account.salt, account.iterations);
  std::lock_guard lock(mutex_);
  // Another sign-up may have taken the address while the lock was released, so emplace decides who
  // wins. The save inside issue_token_locked then stores the new account along with its token.
  if (!accounts_.emplace(key, account).second) return std::unexpected(exists);
  return issue_token_locked(key);
}

std::expected<std::string, ApiError> AccountStore::log_in(std::string_view email,
                                                          std::string_view password) {
  if (auto refused = check_input(email, password)) return std::unexpected(*refused);
  std::string key = normalised_email(email);
  if (!throttle_.begin_attempt(key)) {
    return std::unexpected(
        ApiError{429, "", "로그인 시도가 너무 많습니다. 1분 후 다시 시도하세요."});
  }
  std::optional<Account> account;
  {
    std::lock_guard lock(mutex_);
    if (auto found = accounts_.find(key); found != accounts_.end()) account = found->second;
  }
  // An unknown account costs the same hashing time as a known one, so timing does not tell
  // which e-mail addresses have accounts.
  Account checked = account.value_or(Account{random_hex(16), "", hash_iterations_});
  bool matches = equal_in_constant_time(password_hash(password, checked.salt, checked.iterations),
                                        checked.hash) &&
                 account.has_value();
  if (!matches) return std::unexpected(invalid_credentials());
  throttle_.forget(key);
  std::lock_guard lock(mutex_);
  return issue_token_locked(key);
}

// Hashes the presented token and looks up the digest, since the plain token is not stored.
std::optional<std::string> AccountStore::account_for_token(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = token_owners_.find(sha256_hex(token));
  if (found == token_owners_.end()) return std::nullopt;
  return found->second;
}

// Sessions have their own map, so a session value is not accepted as an agent token, nor the
// reverse.
std::string AccountStore::open_session(const std::string& email) {
  std::string session = random_hex(32);
  std::lock_guard lock(mutex_);
  session_owners_[sha256_hex(session)] = email;
  return session;
}

std::optional<std::string> AccountStore::account_for_session(std::string_view session) const {
  if (session.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = session_owners_.find(sha256_hex(session));
  if (found == session_owners_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kavelo::refservice
