#include "modules/install/download.h"

#include <optional>

#include "core/page_protocol.h"
#include "crypto/background_digest.h"
#include "modules/install/chunk_pipeline.h"
#include "modules/install/download_file.h"
#include "net/http_client.h"
#include "url/transport_rule.h"

namespace kavelo::modules {

namespace {

std::string failure_text(const http::Failure& failure) {
  switch (failure.stage) {
    case http::FailureStage::kClient:
      return "client: " + failure.description;
    case http::FailureStage::kSend:
      return "send: " + failure.description;
    case http::FailureStage::kBody:
      return "stream: " + failure.description;
    case http::FailureStage::kAborted:
      break;
  }
  return failure.description;  // already the command's own text
}

}  // namespace

Result<std::string> download_archive(const ArchiveDownload& download, EventSink& events) {
  // Hashed beside the download, so that receiving and writing need not wait for it.
  auto digest = crypto::BackgroundDigest::start(crypto::DigestKind::kSha256);
  if (!digest) return fail("client: " + digest.error());
  std::optional<DownloadFile> file;
  std::uint64_t received = 0;
  std::uint64_t total = 0;

  http::Request request;
  request.url = download.url;
  request.headers = {{"Authorization", "Bearer " + download.token}};
  request.stall_limit = download.stall_limit;
  // The token goes with the request, so it goes over plain http only to this machine; a redirect
  // elsewhere is held to the same rule.
  request.check_address = [](const url::Url& address) { return url::transport_allowed(address); };
  auto on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) {
      return fail("download_status_" + std::to_string(head.status));
    }
    total = head.content_length.value_or(0);
    auto created = DownloadFile::create(download.archive);
    if (!created) return fail("file_create: " + created.error());
    file.emplace(std::move(*created));
    return {};
  };
  // Each chunk is hashed (the digest's own thread catches up), then written, counted and reported
  // in that order on the pipeline's thread, while this one goes back to receiving.
  ChunkPipeline chunks([&](std::string_view chunk) -> Status {
    if (auto written = file->write(chunk); !written) return fail("write: " + written.error());
    received += chunk.size();
    if (download.on_written) download.on_written(received);
    events.emit(page_protocol::event::kInstallProgress,
                Json{{page_protocol::field::kReceived, received},
                     {page_protocol::field::kTotal, total},
                     {page_protocol::field::kId, download.id}});
    return {};
  });
  auto on_chunk = [&](std::string_view chunk) {
    digest->add(chunk);
    return chunks.push(chunk);
  };
  auto response = http::get(request, on_head, on_chunk);
  // Every chunk received is written before the outcome is known; a write that failed came first.
  if (auto written = chunks.finish(); !written) return fail(written.error());
  if (!response) return fail(failure_text(response.error()));
  // A write error that the system reports only when the file is closed is still a write error.
  if (auto closed = file->close(); !closed) return fail("write: " + closed.error());
  auto bytes = digest->finish();
  if (!bytes) return fail("client: " + bytes.error());
  return crypto::lowercase_hex(*bytes);
}

}  // namespace kavelo::modules
