/*
 * Makes keys, signatures, archives and served files with the real command line tools, so the tests
 * check the updater against what those tools write. A SigningKey keeps its key files in a folder
 * of its own and signs by writing the data there, running a tool and reading the result back. An
 * UpdateServer starts the service over its folder first; manifests and files are written into that
 * folder afterwards.
 */
#include "update/update_fixtures.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace kavelo::test {

std::string encode_base64(std::string_view data) {
  // Four characters for every three bytes begun, plus one for the zero byte EVP_EncodeBlock writes
  // at the end: 4 bytes need 4 * 2 + 1 = 9. The returned length, 8 here, leaves that byte out, so
  // the resize drops it.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(data.data()),
                               static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

namespace {

// Runs a tool in `cwd`; a failure fails the calling test.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  RunOptions options;
  options.cwd = cwd;
  auto result = run_process(argv, options);
  // This records the failure but does not stop the test; the caller still goes on to read the
  // tool's output.
  if (result.exit_code != 0) ADD_FAILURE() << argv[0] << " failed: " << result.err << result.out;
}

}  // namespace

// The secret key stays in dir_ for later signing. The bare file names work because run_tool runs
// in that folder.
SigningKey::SigningKey() {
  run_tool({"minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"}, dir_.path());
  public_key_ = encode_base64(read_file(dir_ / "key.pub"));
}

// Every call overwrites the same package and signature files in dir_, so calls on one key must not
// overlap.
std::string SigningKey::sign(std::string_view data, std::string_view version, bool legacy) const {
  write_file(dir_ / "package", std::string(data));
  std::vector<std::string> argv = {"bash", KAVELO_SOURCE_DIR "/scripts/sign-release", "key.sec",
                                   "package", std::string(version)};
  if (legacy) argv.push_back("--legacy");
  run_tool(argv, dir_.path());
  return encode_base64(read_file(dir_ / "package.minisig"));
}

std::string SigningKey::sign_with_comment(std::string_view data, const std::string& comment) const {
  write_file(dir_ / "package", std::string(data));
  std::vector<std::string> argv = {"minisign", "-S",      "-s", "key.sec",
                                   "-m",       "package", "-x", "package.sig"};
  // An empty comment leaves the option out altogether, as passing "-t" with empty text would not
  // ask for the tool's own comment.
  if (!comment.empty()) argv.insert(argv.end(), {"-t", comment});
  run_tool(argv, dir_.path());
  return encode_base64(read_file(dir_ / "package.sig"));
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  // The archive path carries the folder because zip runs inside "content", which keeps the entry
  // names relative to it.
  std::vector<std::string> argv = {"zip", "-q", "-X", (dir / "archive.zip").string()};
  for (const auto& [name, contents] : entries) {
    write_file(dir / "content" / name, contents);
    argv.push_back(name);
  }
  run_tool(argv, dir / "content");
  return read_file(dir / "archive.zip");
}

std::string new_launcher_executable() {
  return read_file("/bin/true");
}

// The served folder has to exist before the service starts. Only the manifest's path is passed on,
// so set_manifest can write the file later.
UpdateServer::UpdateServer(bool with_manifest) {
  std::filesystem::create_directories(dir_ / "files");
  RefServiceOptions options;
  options.args = {"--update-dir", (dir_ / "files").string()};
  options.test_knobs = true;
  if (with_manifest) {
    options.args.push_back("--update-manifest");
    options.args.push_back((dir_ / "manifest.json").string());
  }
  service_ = std::make_unique<RefService>(std::move(options));
}

std::string UpdateServer::endpoint() const {
  return service_->url("/downloads/latest.json");
}

// The knobs are appended as they stand, so the caller has to percent-encode them: a plus sign is
// given as %2B.
std::string UpdateServer::file_url(const std::string& name, const std::string& knobs) const {
  return service_->url("/downloads/files/" + name + (knobs.empty() ? "" : "?" + knobs));
}

void UpdateServer::set_manifest(const Json& manifest) const {
  write_file(dir_ / "manifest.json", manifest.dump());
}

void UpdateServer::add_file(const std::string& name, const std::string& contents) const {
  write_file(dir_ / "files" / name, contents);
}

update::PackageFile package_file(std::string_view bytes) {
  auto file = update::PackageFile::create();
  EXPECT_TRUE(file) << file.error();
  EXPECT_TRUE(file->append(bytes));
  return std::move(*file);
}

std::string contents_of(const update::PackageFile& package) {
  std::string contents;
  EXPECT_TRUE(package.read_all([&](std::string_view piece) -> Status {
    contents.append(piece);
    return {};
  }));
  return contents;
}

}  // namespace kavelo::test
