#include "options.h"

#include <unistd.h>

#include <charconv>
#include <string_view>

#include "url/url.h"

namespace kavelo::refservice {

const char* const kUsage =
    "usage: kavelo-refservice [options]\n"
    "  --host HOST              address to listen on (default 127.0.0.1)\n"
    "  --port N                 port to listen on; 0 picks a free one (default 8787)\n"
    "  --public-url URL         where clients reach the service, the base of the download\n"
    "                           addresses it hands out (default: http://HOST:PORT)\n"
    "  --data DIR               folder for the accounts file (default: kept in memory)\n"
    "  --modules DIR            sample modules: DIR/<id>/module.json and DIR/<id>/<version>.zip\n"
    "                           (default: the modules folder beside this program)\n"
    "  --update-manifest FILE   served as /downloads/latest.json (default: 204, no update)\n"
    "  --update-dir DIR         files served as /downloads/files/<name>\n"
    "  --hash-iterations N      PBKDF2 rounds for new passwords (default 600000)\n"
    "  --log-requests           one line per request on stderr\n"
    "  --test-knobs             let tests steer the download routes through their query\n"
    "                           (statuses, redirects, slow or cut bodies; never for real use)\n"
    "  --exit-with-parent       end when the process that started this one ends\n"
    "Prints \"listening on http://HOST:PORT\" as its first line once it accepts requests.\n";

namespace {

// The link names the running program, so the default modules folder depends on the working
// directory only when the link cannot be read.
std::filesystem::path folder_of_executable() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// The whole text must be used up: "80x" stores 80 in `out` but returns false, so callers must drop
// `out` on failure.
template <class Number>
bool parse_number(std::string_view text, Number& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// An http or https origin with an optional path: nothing that would change where a request goes
// or what it carries once a path is appended (credentials, a query, a fragment).
std::expected<std::string, std::string> read_public_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return std::unexpected("the scheme must be http or https");
  }
  if (!parsed->username().empty() || !parsed->password().empty()) {
    return std::unexpected("no user name or password may be written in it");
  }
  if (!parsed->search().empty() || !parsed->hash().empty() ||
      text.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected("no query or fragment may be written in it");
  }
  std::string base = parsed->origin() + parsed->pathname();
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

std::expected<ServiceOptions, std::string> parse_options(int argc, char** argv) {
  ServiceOptions options;
  options.modules_folder = folder_of_executable() / "modules";
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--log-requests") {
      options.log_requests = true;
      continue;
    }
    if (name == "--test-knobs") {
      options.test_knobs = true;
      continue;
    }
    if (name == "--exit-with-parent") {
      options.exit_with_parent = true;
      continue;
    }
    if (i + 1 >= argc) return std::unexpected(std::string(name) + " needs a value");
    std::string_view value = argv[++i];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      if (!parse_number(value, options.port) || options.port < 0 || options.port > 65535) {
        return std::unexpected("--port needs a number from 0 to 65535");
      }
    } else if (name == "--public-url") {
      auto base = read_public_url(value);
      if (!base) return std::unexpected("--public-url " + std::string(value) + ": " + base.error());
      options.public_url = *base;
    } else if (name == "--data") {
      options.data_folder = value;
    } else if (name == "--modules") {
      options.modules_folder = value;
    } else if (name == "--update-manifest") {
      options.update_manifest = value;
    } else if (name == "--update-dir") {
      options.update_folder = value;
    } else if (name == "--hash-iterations") {
      if (!parse_number(value, options.hash_iterations) || options.hash_iterations == 0) {
        return std::unexpected("--hash-iterations needs a positive number");
      }
    } else {
      return std::unexpected("unknown option " + std::string(name));
    }
  }
  return options;
}

std::string public_base_url(const ServiceOptions& options, int bound_port) {
  if (options.public_url) return *options.public_url;
  std::string host = options.host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(bound_port);
}

}  // namespace kavelo::refservice
