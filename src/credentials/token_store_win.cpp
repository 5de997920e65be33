// The token store on Windows: one generic credential of the Credential Manager, target
// "agent_token.lumadeck", holding the token as UTF-16LE code units without a terminating NUL.
// An entry of that target written by another program is read like one of our own.
#include <windows.h>
// windows.h first: the credential header relies on its types.
#include <wincred.h>

#include <memory>
#include <string>

#include "core/utf16.h"
#include "core/windows_text.h"
#include "credentials/token_rules.h"
#include "credentials/token_store.h"

namespace kavelo::credentials {

namespace {

constexpr wchar_t kComment[] = L"Kavelo agent token store 1";

// The entry's key: the user name, a dot, the service name. Formed anew on every call.
std::wstring target_name() {
  return wide_from_utf8(std::string(kUserName) + "." + std::string(kServiceName));
}

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const {
    // The system's copy of the secret is cleared before the system releases it.
    if (credential->CredentialBlob) {
      wipe(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
  }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredentialFree>;

// The error text for the call that just failed, or std::nullopt when there was no entry.
std::optional<std::string> last_error_text() {
  return windows_credential_error(GetLastError());
}

// Lays the code units out little-endian, whatever the processor's own order.
std::string little_endian_bytes(const std::u16string& units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

void wipe_units(std::u16string& units) {
  wipe(units.data(), units.size() * sizeof(char16_t));
}

}  // namespace

Status save_token(const std::string& token) {
  if (auto refusal = too_long_error(token)) return fail(*refusal);
  std::u16string units = utf16_from_utf8(token);
  std::string blob = little_endian_bytes(units);
  wipe_units(units);

  std::wstring target = target_name();
  std::wstring user = wide_from_utf8(kUserName);
  wchar_t empty_alias[] = L"";
  wchar_t comment[std::size(kComment)];
  std::copy(std::begin(kComment), std::end(kComment), comment);
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Comment = comment;
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = empty_alias;
  credential.UserName = user.data();

  // An entry of the same target and type is replaced; a failed write leaves it as it was.
  const bool written = CredWriteW(&credential, 0);
  const DWORD error = GetLastError();
  wipe(blob);
  if (written) return {};
  if (auto text = windows_credential_error(error)) return fail(*text);
  return fail(std::string(kFailurePrefix) + "Windows error code " + std::to_string(error));
}

Result<std::optional<std::string>> load_token() {
  std::wstring target = target_name();
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    if (auto text = last_error_text()) return fail(*text);
    return std::optional<std::string>();  // no entry
  }
  CredentialPtr credential(raw);
  std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                   credential->CredentialBlobSize);
  credential.reset();

  if (blob.size() % 2 != 0) {
    wipe(blob);
    return fail(std::string(kNotUtf8Text));
  }
  std::u16string units(blob.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(blob[2 * i]) |
                                     (static_cast<unsigned char>(blob[2 * i + 1]) << 8));
  }
  wipe(blob);
  std::optional<std::string> token = utf8_from_utf16(units);
  wipe_units(units);
  if (!token) return fail(std::string(kNotUtf8Text));
  return token;
}

Status clear_token() {
  std::wstring target = target_name();
  if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return {};
  if (auto text = last_error_text()) return fail(*text);
  return {};  // there was no entry: nothing to clear
}

}  // namespace kavelo::credentials
