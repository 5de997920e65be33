#include "modules/install/chunk_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kavelo::modules {

// The copies go round: a consumed chunk's buffer holds a later one, so a download of thousands of
// chunks allocates a few dozen buffers.
struct ChunkPipeline::State {
  State(std::function<Status(std::string_view)> consumer, std::size_t limit)
      : consume(std::move(consumer)), queue_limit(limit) {}

  void consume_until_closed() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (queue.empty() && !closed) {
        consumer_sleeps = true;
        data_waits.wait(lock);
        consumer_sleeps = false;
      }
      if (queue.empty()) return;
      std::string chunk = std::move(queue.front());
      queue.pop_front();
      const bool skip = !result.has_value();
      lock.unlock();
      Status done = skip ? Status{} : consume(chunk);
      lock.lock();
      if (!done && result) result = std::move(done);
      queued -= chunk.size();
      spare.push_back(std::move(chunk));
      // A waiting receiver is woken once half the queue is free, so that it queues a run of
      // chunks for each wake-up rather than one.
      if (receiver_sleeps && (queued <= queue_limit / 2 || !result)) room_waits.notify_one();
    }
  }

  Status push(std::string_view chunk) {
    if (!consumer.joinable()) {
      if (result) result = consume(chunk);
      return result;
    }
    std::string copy;
    {
      std::unique_lock lock(mutex);
      while (queued >= queue_limit && result) {
        receiver_sleeps = true;
        room_waits.wait(lock);
        receiver_sleeps = false;
      }
      if (!result) return result;
      if (!spare.empty()) {
        copy = std::move(spare.back());
        spare.pop_back();
      }
    }
    // Copied outside the lock: the consumer may go on meanwhile.
    copy.assign(chunk);
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      queued += copy.size();
      queue.push_back(std::move(copy));
      wake = consumer_sleeps;
    }
    if (wake) data_waits.notify_one();
    return {};
  }

  Status finish() {
    if (consumer.joinable()) {
      {
        std::lock_guard lock(mutex);
        closed = true;
      }
      data_waits.notify_one();
      consumer.join();
    }
    return result;
  }

  const std::function<Status(std::string_view)> consume;
  const std::size_t queue_limit;
  std::mutex mutex;  // guards everything below but the thread
  std::condition_variable data_waits;
  std::condition_variable room_waits;
  std::deque<std::string> queue;
  std::vector<std::string> spare;
  std::size_t queued = 0;  // bytes in the queue
  bool closed = false;
  bool consumer_sleeps = false;
  bool receiver_sleeps = false;
  Status result;  // the consumer's first failure
  std::thread consumer;
};

ChunkPipeline::ChunkPipeline(std::function<Status(std::string_view)> consume,
                             std::size_t queue_bytes)
    : state_(std::make_unique<State>(std::move(consume), queue_bytes)) {
  try {
    state_->consumer = std::thread([raw = state_.get()] { raw->consume_until_closed(); });
  } catch (const std::system_error&) {
    // push() consumes the chunks itself.
  }
}

ChunkPipeline::~ChunkPipeline() {
  (void)state_->finish();
}

Status ChunkPipeline::push(std::string_view chunk) {
  return state_->push(chunk);
}

Status ChunkPipeline::finish() {
  return state_->finish();
}

}  // namespace kavelo::modules
