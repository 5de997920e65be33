#include "modules/install/chunk_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kavelo::modules {
namespace {

// A queue of a few bytes holds one chunk at a time, so most pushes wait for the consumer.
TEST(ChunkPipeline, EveryChunkIsConsumedInOrderOnAnotherThreadBeforeFinishReturns) {
  for (std::size_t queue_bytes : {std::size_t{4}, ChunkPipeline::kDefaultQueueBytes}) {
    SCOPED_TRACE(queue_bytes);
    std::vector<std::string> consumed;
    std::thread::id consumer;
    ChunkPipeline chunks(
        [&](std::string_view chunk) -> Status {
          consumed.emplace_back(chunk);
          consumer = std::this_thread::get_id();
          return {};
        },
        queue_bytes);
    std::vector<std::string> pushed;
    for (int i = 0; i < 500; ++i) {
      pushed.push_back("chunk " + std::to_string(i));
      ASSERT_TRUE(chunks.push(pushed.back()));
    }
    ASSERT_TRUE(chunks.finish());
    EXPECT_EQ(consumed, pushed);
    EXPECT_NE(consumer, std::this_thread::get_id());
  }
}

TEST(ChunkPipeline, TheFirstFailureEndsItAndIsAnsweredByLaterPushesAndFinish) {
  std::vector<std::string> consumed;
  ChunkPipeline chunks(
      [&](std::string_view chunk) -> Status {
        if (chunk == "bad") return fail(std::string("write: No space left on device"));
        consumed.emplace_back(chunk);
        return {};
      },
      /*queue_bytes=*/4);
  ASSERT_TRUE(chunks.push("one"));
  ASSERT_TRUE(chunks.push("bad"));
  // The consumer meets the failure while later chunks arrive; from then on a push refuses.
  Status refused;
  for (int i = 0; i < 1000 && refused; ++i) refused = chunks.push("later");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "write: No space left on device");
  auto finished = chunks.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "write: No space left on device");
  EXPECT_EQ(consumed.front(), "one");
  // Nothing after the failing chunk is consumed.
  EXPECT_EQ(consumed.size(), 1u);
}

}  // namespace
}  // namespace kavelo::modules
