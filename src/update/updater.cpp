/*
 * Fetches the release manifest and then the package over HTTP, handing each result on after its
 * checks have passed. create() turns the configuration texts into an endpoint, a key and a
 * version, which check() and download_verified() read without changing. The Release that check()
 * returns is what download_verified() takes: its URL says where to fetch, its signature what to
 * verify. Both give the client two callbacks, one that judges the response status and one that
 * takes the body in chunks and stops at a size limit.
 */
#include "update/updater.h"

#include "core/program_identity.h"
#include "kavelo/build_settings.h"
#include "net/http_client.h"
#include "update/platform.h"
#include "update/transport_policy.h"
#include "url/transport_rule.h"

namespace kavelo::update {
namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The prefix tells in which stage the request failed; kAborted gets none, so its description
// stands as it is.
std::string describe(const http::Failure& failure) {
  switch (failure.stage) {
    case http::FailureStage::kClient:
      return "http client: " + failure.description;
    case http::FailureStage::kSend:
      return "request: " + failure.description;
    case http::FailureStage::kBody:
      return "body: " + failure.description;
    case http::FailureStage::kAborted:
      break;
  }
  return failure.description;
}

// The release must be the one its signature was made for. The trusted comment is read here without
// its signature, which only lets a forged comment refuse a release: the download checks both
// signatures before anything is installed, and refuses a signature that does not decode.
Status check_signed_version(const Release& release, bool required) {
  auto signature = decode_signature(release.signature);
  if (!signature) return {};
  const std::string offered = release.version.text();
  auto named = signed_version(signature->trusted_comment);
  if (!named) {
    if (!required) return {};
    return fail("release " + offered + ": its signature names no version");
  }
  // Both sides are compared in normal form, so "v1.2.3" matches "1.2.3". Build metadata counts
  // here, unlike in precedence: "1.2.3+a" does not match "1.2.3+b".
  auto signed_as = parse_version(*named);
  if (!signed_as || signed_as->text() != offered) {
    return fail("release " + offered + ": its signature was made for version " + *named);
  }
  return {};
}

// "kavelo-updater/" and the updater's version.
std::string updater_user_agent() {
  return "kavelo-updater/" + std::string(build::program_version());
}

// Every address of the request, redirects included, must be one the policy allows.
http::Request request_for(std::string url, std::string accept) {
  return http::Request{.url = std::move(url),
                       .headers = {{"Accept", std::move(accept)}},
                       .user_agent = updater_user_agent(),
                       .check_address = [](const kavelo::url::Url& address) {
                         return kavelo::url::transport_allowed(address);
                       }};
}

// A body past its limit stops the transfer with this text.
Status within_limit(std::uint64_t received, std::uint64_t limit, std::string_view what) {
  // A size equal to the limit passes: with a limit of 4194304, that many bytes are accepted and
  // 4194305 are refused.
  if (received <= limit) return {};
  return fail(std::string(what) + " is larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

// Fills a local Updater step by step and returns it at the end, so a failed step yields an error
// and no half-set object.
Result<Updater> Updater::create(const UpdaterConfig& config) {
  Updater updater;
  auto endpoint = checked_update_url(config.endpoint);
  if (!endpoint) return fail("endpoint: " + endpoint.error());
  updater.endpoint_ = std::move(*endpoint);
  auto key = decode_public_key(config.public_key);
  if (!key) return fail(key.error());
  updater.key_ = *key;
  auto current = parse_version(config.current_version);
  if (!current) {
    return fail("current version \"" + config.current_version + "\": " + current.error());
  }
  updater.current_ = std::move(*current);
  updater.require_signed_version_ = config.require_signed_version;
  updater.manifest_limit_ = config.manifest_limit;
  updater.package_limit_ = config.package_limit;
  return updater;
}

Result<std::optional<Release>> Updater::check() const {
  bool no_content = false;
  std::string body;
  auto answer = http::get(
      request_for(endpoint_, "application/json"),
      [&](const http::ResponseHead& head) -> Status {
        if (!is_success(head.status)) {
          return fail("the endpoint answered status " + std::to_string(head.status));
        }
        // 204 counts as success but carries no body, so it is noted here and answered as no
        // release before the parser would see an empty text.
        no_content = head.status == 204;
        return {};
      },
      [&](std::string_view chunk) -> Status {
        // Tested before the append, so the body held in memory does not grow past the limit.
        if (auto ok = within_limit(body.size() + chunk.size(), manifest_limit_, "the manifest");
            !ok) {
          return ok;
        }
        body.append(chunk);
        return {};
      });
  if (!answer) return fail(describe(answer.error()));
  if (no_content) return std::optional<Release>();

  auto release = parse_manifest(body, platform_keys());
  if (!release) return fail(release.error());
  // Equal precedence gives no update, so 1.2.3+b is not offered over 1.2.3+a. The signed version
  // is checked after this, so an older release gives none instead of an error.
  if (compare_precedence(release->version, current_) <= 0) return std::optional<Release>();
  if (auto bound = check_signed_version(*release, require_signed_version_); !bound) {
    return fail(bound.error());
  }
  return std::optional<Release>(std::move(*release));
}

Result<PackageFile> Updater::download_verified(const Release& release,
                                               const ProgressHandler& on_progress) const {
  // The signature is read first: a package that could never verify is not downloaded.
  auto signature = decode_signature(release.signature);
  if (!signature) return fail(signature.error());
  auto package = PackageFile::create();
  if (!package) return fail("temporary file: " + package.error());

  // Keeps references to the signature and the key, so `signature` is declared earlier and outlives
  // it.
  SignatureCheck check(*signature, key_);
  std::uint64_t total = 0;
  http::Request request = request_for(release.url, "application/octet-stream");
  // A "+" before the package's length is taken, as the download has always taken it.
  request.content_length_sign = http::LengthSign::kPlusAllowed;
  auto answer = http::get(
      request,
      [&](const http::ResponseHead& head) -> Status {
        if (!is_success(head.status)) {
          return fail("the package download answered status " + std::to_string(head.status));
        }
        // 0 stands for a length the answer did not give.
        total = head.content_length.value_or(0);
        return {};
      },
      [&](std::string_view chunk) -> Status {
        if (auto ok = within_limit(package->size() + chunk.size(), package_limit_, "the package");
            !ok) {
          return ok;
        }
        if (auto written = package->append(chunk); !written) {
          return fail("temporary file: " + written.error());
        }
        // The digest must take the same chunks in the same order as the file; progress counts a
        // chunk once it is stored.
        check.add(chunk);
        if (on_progress) on_progress(chunk.size(), total);
        return {};
      });
  if (!answer) return fail(describe(answer.error()));

  // The file is mapped only when the signature covers the data itself; a digest built from the
  // chunks needs no second read.
  if (auto verified = check.finish([&] { return package->map(); }); !verified) {
    return fail(verified.error());
  }
  return std::move(*package);
}

}  // namespace kavelo::update
