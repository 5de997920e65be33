// The least an install of a module archive must do with its bytes (not a test): receive them with
// the launcher's HTTP client into a file, written as they arrive and hashed beside the download
// as the install hashes them, nothing else (no events, no unpacking). Prints the digest.
//
//   receive_floor_bench URL TOKEN FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/scoped_file.h"
#include "core/write_all.h"
#include "crypto/background_digest.h"
#include "net/http_client.h"

int main(int argc, char** argv) {
  using namespace kavelo;
  if (argc != 4) {
    std::fprintf(stderr, "usage: receive_floor_bench URL TOKEN FILE\n");
    return 2;
  }
  auto digest = crypto::BackgroundDigest::start(crypto::DigestKind::kSha256);
  if (!digest) return 1;
  ScopedFile file(::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return 1;
  http::Request request;
  request.url = argv[1];
  request.headers = {{"Authorization", std::string("Bearer ") + argv[2]}};
  auto on_head = [](const http::ResponseHead& head) -> Status {
    if (head.status != 200) return fail("status " + std::to_string(head.status));
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> Status {
    digest->add(chunk);
    return write_all(file.get(), chunk);
  };
  auto response = http::get(request, on_head, on_chunk);
  if (!response) {
    std::fprintf(stderr, "%s\n", response.error().description.c_str());
    return 1;
  }
  auto bytes = digest->finish();
  if (!bytes) return 1;
  std::printf("%s\n", crypto::lowercase_hex(*bytes).c_str());
  return 0;
}
