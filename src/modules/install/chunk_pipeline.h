#pragma once
// The chunks of a download handed to a thread of their own, which writes and reports them in the
// order they came, so that the receiving thread goes back to the socket at once: writing a chunk
// into the file system's cache costs about as much as receiving it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace kavelo::modules {

class ChunkPipeline {
 public:
  // Enough chunks in hand that the consumer never waits on the receiver while it keeps up.
  static constexpr std::size_t kDefaultQueueBytes = 1 << 20;

  // `consume` takes each chunk on the pipeline's thread; its first failure ends the pipeline.
  // When no thread can be started, chunks are consumed where they are pushed.
  explicit ChunkPipeline(std::function<Status(std::string_view)> consume,
                         std::size_t queue_bytes = kDefaultQueueBytes);
  // Consumes what is queued, then stops.
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  // Queues a copy of `chunk`, waiting while the queue holds its bytes' worth already. Err: the
  // consumer's failure, once it has failed (this chunk and later ones are not consumed).
  Status push(std::string_view chunk);
  // Waits until every chunk pushed is consumed. Err: the consumer's failure. Call once.
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavelo::modules
