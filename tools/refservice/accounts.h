#pragma once
// Accounts, agent tokens and dashboard sessions of the reference service. Passwords are kept only
// as slow salted hashes and tokens only as SHA-256 digests, in one JSON file of the data folder
// (or in memory when there is none). Sessions live in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "login_throttle.h"

namespace kavelo::refservice {

// A refusal as the API answers it: HTTP status, the user-facing `error` (shown by the launcher's
// page) and a `message`. An empty `error` leaves the field out.
struct ApiError {
  int status;
  std::string error;
  std::string message;
};

class AccountStore {
 public:
  // `file`: where accounts and token digests persist; std::nullopt keeps them in memory.
  AccountStore(std::optional<std::filesystem::path> file, std::uint32_t hash_iterations);

  // Reads the file when there is one; answers a description of what went wrong.
  std::expected<void, std::string> load();

  // Creates an account and answers a fresh agent token.
  std::expected<std::string, ApiError> sign_up(std::string_view email, std::string_view password);
  // Checks the password and answers a fresh agent token. Beyond a few attempts a minute for one
  // e-mail address, attempts are refused without looking at the password.
  std::expected<std::string, ApiError> log_in(std::string_view email, std::string_view password);

  // The account an agent token belongs to.
  std::optional<std::string> account_for_token(std::string_view token) const;

  // Starts a dashboard session for the account and answers its cookie value.
  std::string open_session(const std::string& email);
  std::optional<std::string> account_for_session(std::string_view session) const;

 private:
  struct Account {
    std::string salt;
    std::string hash;
    std::uint32_t iterations;
  };
  std::string issue_token_locked(const std::string& email);
  void save_locked() const;

  std::optional<std::filesystem::path> file_;
  std::uint32_t hash_iterations_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;            // by normalised e-mail
  std::map<std::string, std::string> token_owners_;    // token digest -> e-mail
  std::map<std::string, std::string> session_owners_;  // session digest -> e-mail
  LoginThrottle throttle_;                             // by normalised e-mail
};

}  // namespace kavelo::refservice
