#pragma once
// The download half of install_module: the archive fetched with the agent token into the
// temporary archive, hashed as it is written, with a progress event for every chunk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/event_sink.h"
#include "core/result.h"
#include "net/http_client.h"

namespace kavelo::modules {

struct ArchiveDownload {
  std::string url;
  std::string token;
  std::filesystem::path archive;  // the temporary archive, created or truncated
  std::string id;                 // the module id named by the progress events
  std::chrono::milliseconds stall_limit = http::kDefaultStallLimit;
  // Told the count of bytes written so far after every chunk that reached the archive; it must
  // not wait, since the download keeps its own pace.
  std::function<void(std::uint64_t)> on_written{};
};

// Fetches the archive and answers the lowercase hexadecimal SHA-256 of exactly the bytes written,
// or the command's failure text ("send: …", "download_status_404", "file_create: …", "write: …",
// "stream: …", also when nothing arrives for the stall limit). The temporary archive is created
// only once a success status has arrived, and is left as it is when the download fails.
Result<std::string> download_archive(const ArchiveDownload& download, EventSink& events);

}  // namespace kavelo::modules
