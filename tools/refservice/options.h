#pragma once
// The command line of kavelo-refservice.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kavelo::refservice {

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 8787;  // 0: any free port
  // Where clients reach the service (scheme, host, port and an optional path, without a final
  // "/"): the base of the addresses it hands out. Default: where it listens (public_base_url).
  std::optional<std::string> public_url;
  std::optional<std::filesystem::path> data_folder;
  std::filesystem::path modules_folder;  // default: "modules" beside the executable
  std::optional<std::filesystem::path> update_manifest;
  std::optional<std::filesystem::path> update_folder;
  std::uint32_t hash_iterations = 600000;
  bool log_requests = false;
  // The download routes' test knobs (delivery.h) and the second port they redirect to.
  bool test_knobs = false;
  bool exit_with_parent = false;
  bool help = false;
};

extern const char* const kUsage;

// Reads the arguments; a bad one is described.
std::expected<ServiceOptions, std::string> parse_options(int argc, char** argv);

// The public address: the configured one, else "http://HOST:PORT" of the listening address with
// `bound_port`, a wildcard host written as the loopback address clients can use.
std::string public_base_url(const ServiceOptions& options, int bound_port);

}  // namespace kavelo::refservice
