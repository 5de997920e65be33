#pragma once
// The reference service that scripts/test-windows runs natively on 127.0.0.1 for the tests under
// Wine, and the folder (seen through Wine's Z: drive) whose files and update manifest it serves.
#include <filesystem>
#include <string>

namespace kavelo::test {

struct HostService {
  std::string base_url;            // "http://127.0.0.1:PORT"
  std::filesystem::path files;     // served as /downloads/files/<name>
  std::filesystem::path manifest;  // served as /downloads/latest.json
  // A release key made for this run (Base64 of its public key file, the form of the update key
  // setting), and the Base64 signature of bin/fake/fake-setup.exe for release 0.2.0, made with
  // it by scripts/sign-release; empty when the run made none.
  std::string release_key;
  std::string setup_signature;
};

// The service, or a skipped test when the tests run without it.
const HostService* host_service();

}  // namespace kavelo::test
