#pragma once
// What the update tests build their releases from: a signing key made for the test, packages,
// and the reference service answering the update endpoint.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/refservice.h"
#include "support/temp_dir.h"
#include "update/package_file.h"

namespace kavelo::test {

std::string encode_base64(std::string_view data);

// A passwordless key pair made by the signing tool for this test only.
class SigningKey {
 public:
  SigningKey();
  // Base64 of the public key file: the form of the update public key setting.
  std::string public_key() const { return public_key_; }
  // Base64 of the detached signature for `data` as scripts/sign-release makes it for the release
  // `version`; prehashed unless `legacy`.
  std::string sign(std::string_view data, std::string_view version, bool legacy = false) const;
  // Base64 of a signature made by the signing tool directly, with this trusted comment (empty:
  // the tool's own, which names no version).
  std::string sign_with_comment(std::string_view data, const std::string& comment) const;

 private:
  TempDir dir_;
  std::string public_key_;
};

// A ZIP archive, made by the zip tool, holding the given names and contents.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// A small real ELF executable to serve as the "new launcher".
std::string new_launcher_executable();

// A package file holding `bytes`, as the download leaves it.
update::PackageFile package_file(std::string_view bytes);
// What a package file holds.
std::string contents_of(const update::PackageFile& package);

// The reference service on a free loopback port, serving the manifest set here as the update
// manifest (or answering 204 when started without one) and the files added here.
class UpdateServer {
 public:
  explicit UpdateServer(bool with_manifest = true);
  std::string endpoint() const;
  // The download address of a served file, with optional query knobs ("status=404").
  std::string file_url(const std::string& name, const std::string& knobs = "") const;
  void set_manifest(const Json& manifest) const;
  void add_file(const std::string& name, const std::string& contents) const;

 private:
  TempDir dir_;
  std::unique_ptr<RefService> service_;
};

}  // namespace kavelo::test
