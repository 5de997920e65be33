#include "shell/event_relay.h"

#include "core/json_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace kavelo::shell {
namespace {

// A UI thread stand-in: posted work waits until the test runs it.
struct ManualLoop {
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(work));
  }
  std::size_t run() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex);
      work.swap(posted);
    }
    for (auto& item : work) item();
    return work.size();
  }
};

TEST(EventRelay, EventsQueuedBetweenTwoTurnsGoOutAsOneBatchInOrder) {
  ManualLoop loop;
  std::vector<std::vector<std::string>> batches;
  EventRelay relay([&](auto work) { loop.post(std::move(work)); },
                   [&](std::vector<std::string> events) { batches.push_back(std::move(events)); });

  relay.emit("module-log", Json{{"id", "a"}, {"stream", "stdout"}, {"line", "1"}});
  relay.emit("update-none", nullptr);
  relay.emit("install-progress", Json{{"received", 1}, {"total", 0}, {"id", "a"}});
  EXPECT_EQ(loop.run(), 1u);  // one flush for three events
  relay.emit("update-error", nullptr);
  EXPECT_EQ(loop.run(), 1u);

  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0],
            (std::vector<std::string>{
                R"({"event":"module-log","payload":{"id":"a","stream":"stdout","line":"1"}})",
                R"({"event":"update-none","payload":null})",
                R"({"event":"install-progress","payload":{"received":1,"total":0,"id":"a"}})"}));
  EXPECT_EQ(batches[1], std::vector<std::string>{R"({"event":"update-error","payload":null})"});
}

TEST(EventRelay, EachSendersEventsStayInOrderAcrossThreadsAndNoneIsLost) {
  ManualLoop loop;
  std::vector<std::string> delivered;
  EventRelay relay([&](auto work) { loop.post(std::move(work)); },
                   [&](std::vector<std::string> events) {
                     delivered.insert(delivered.end(), events.begin(), events.end());
                   });
  constexpr int kSenders = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&relay, s] {
      for (int i = 0; i < kEach; ++i) relay.emit("e", Json{{"s", s}, {"i", i}});
    });
  }
  std::atomic<bool> done = false;
  std::thread ui([&] {
    while (!done) loop.run();
    loop.run();
  });
  for (auto& sender : senders) sender.join();
  done = true;
  ui.join();

  ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kSenders * kEach));
  std::vector<int> next(kSenders, 0);
  for (const auto& text : delivered) {
    const Json event = Json::parse(text);
    const int s = event["payload"]["s"];
    ASSERT_EQ(event["payload"]["i"], next[s]++) << "sender " << s;
  }
}

// A sender that outruns the page is held back once the backlog limit is queued, and nothing is
// handed to a page without room; once the page catches up, every event arrives, in order.
TEST(EventRelay, ASenderThatOutrunsThePageIsHeldBackAndNothingIsLost) {
  ManualLoop loop;
  constexpr std::size_t kLimit = 2000;
  std::atomic<std::size_t> room = 0;
  std::vector<std::string> delivered;
  EventRelay relay([&](auto work) { loop.post(std::move(work)); },
                   [&](std::vector<std::string> events) {
                     std::size_t bytes = 0;
                     for (const auto& event : events) bytes += event.size();
                     EXPECT_LE(bytes, std::max<std::size_t>(room, events.front().size()));
                     delivered.insert(delivered.end(), events.begin(), events.end());
                   },
                   [&] { return room.load(); }, kLimit);

  constexpr int kEvents = 3000;
  std::atomic<int> emitted = 0;
  std::size_t largest = 0;
  for (int i : {0, kEvents - 1}) {
    std::string text;
    append_event_text(text, "module-log", Json{{"i", i}}.dump());
    largest = std::max(largest, text.size());
  }
  std::thread sender([&] {
    for (int i = 0; i < kEvents; ++i) {
      relay.emit("module-log", Json{{"i", i}});
      ++emitted;
    }
  });
  // The page has no room: the queue fills to the limit and stays there, however often the UI
  // thread turns.
  while (relay.queued_bytes() < kLimit) std::this_thread::yield();
  for (int turn = 0; turn < 20000; ++turn) {
    loop.run();
    ASSERT_LT(relay.queued_bytes(), kLimit + largest);
    ASSERT_LE(static_cast<std::size_t>(emitted), kLimit / (largest / 2) + 1);
    if (turn % 100 == 0) std::this_thread::yield();
  }
  EXPECT_TRUE(delivered.empty());

  // The page takes a little at a time, telling the relay when it has handled it.
  room = 300;
  while (delivered.size() < static_cast<std::size_t>(kEvents)) {
    relay.room_freed();
    loop.run();
    ASSERT_LT(relay.queued_bytes(), kLimit + largest);
  }
  sender.join();
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(Json::parse(delivered[i])["payload"]["i"], i);
  }
}

// The UI thread drains the queue, so it must never wait for it: its events queue past the limit.
TEST(EventRelay, TheUiThreadNeverWaits) {
  ManualLoop loop;
  std::vector<std::string> delivered;
  EventRelay relay([&](auto work) { loop.post(std::move(work)); },
                   [&](std::vector<std::string> events) {
                     delivered.insert(delivered.end(), events.begin(), events.end());
                   },
                   [] { return std::size_t{0}; }, 10);
  for (int i = 0; i < 100; ++i) relay.emit("update-none", nullptr);
  EXPECT_GT(relay.queued_bytes(), 10u);
  loop.run();
  EXPECT_TRUE(delivered.empty());
}

TEST(EventRelay, TextThatIsNotUtf8IsReplacedNotDropped) {
  ManualLoop loop;
  std::vector<std::string> delivered;
  EventRelay relay([&](auto work) { loop.post(std::move(work)); },
                   [&](std::vector<std::string> events) { delivered = std::move(events); });
  relay.emit("module-log", Json{{"line", std::string("ok \xff end")}});
  loop.run();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0],
            "{\"event\":\"module-log\",\"payload\":{\"line\":\"ok \xEF\xBF\xBD end\"}}");
}

// A run (one read of a worker's output) is one entry: its events joined by commas, as they stand
// in the page's JSON array, between the single events sent before and after it.
TEST(EventRelay, ARunIsOneEntryOfItsEventsInOrder) {
  ManualLoop loop;
  std::vector<std::string> delivered;
  EventRelay relay([&](auto work) { loop.post(std::move(work)); },
                   [&](std::vector<std::string> events) {
                     delivered.insert(delivered.end(), events.begin(), events.end());
                   });
  relay.emit("update-none", nullptr);
  relay.emit_serialized_run("module-log", {R"({"line":"1"})", R"({"line":"2"})"});
  relay.emit("update-error", nullptr);
  loop.run();
  EXPECT_EQ(delivered, (std::vector<std::string>{R"({"event":"update-none","payload":null})",
                                                 R"({"event":"module-log","payload":{"line":"1"}},)"
                                                 R"({"event":"module-log","payload":{"line":"2"}})",
                                                 R"({"event":"update-error","payload":null})"}));
}

// The UI loop has ended, or the relay goes, with a worker's reader held back by a full page: the
// reader goes on (its event is dropped: nobody can see it any more) instead of hanging the exit.
TEST(EventRelay, ASenderHeldBackIsLetGoWhenTheLoopEndsOrTheRelayGoes) {
  for (bool by_close : {true, false}) {
    ManualLoop loop;
    std::atomic<bool> returned = false;
    std::thread sender;
    {
      EventRelay relay([&](auto work) { loop.post(std::move(work)); },
                       [](std::vector<std::string>) { ADD_FAILURE() << "the page has no room"; },
                       [] { return std::size_t{0}; }, 10);
      relay.emit("update-none", nullptr);  // the UI thread queues past the limit
      sender = std::thread([&] {
        relay.emit("module-log", Json{{"i", 1}});
        returned = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(returned) << "the sender is held back";
      if (by_close) {
        relay.close();
        sender.join();
        EXPECT_TRUE(returned);
        const std::size_t queued = relay.queued_bytes();
        relay.emit("update-error", nullptr);
        EXPECT_EQ(relay.queued_bytes(), queued) << "later events are dropped";
      }
    }
    if (!by_close) sender.join();
    EXPECT_TRUE(returned);
  }
}

using namespace std::chrono_literals;
constexpr auto kOrdinary = 8ms;  // neither quick nor slow: the size limit stays

TEST(PageOutbox, TwoBatchesInFlightWhatArrivesMeanwhileGoesOutTogether) {
  PageOutbox outbox;
  EXPECT_FALSE(outbox.next_batch());
  outbox.add("1");
  EXPECT_EQ(outbox.next_batch(), "[1]");
  outbox.add("2");
  EXPECT_EQ(outbox.next_batch(), "[2]") << "the page finds the next batch waiting";
  outbox.add("3");
  outbox.add("4");
  EXPECT_FALSE(outbox.next_batch()) << "two batches are still in flight";
  outbox.delivered(kOrdinary);
  EXPECT_EQ(outbox.next_batch(), "[3,4]");
  outbox.delivered(kOrdinary);
  outbox.delivered(kOrdinary);
  EXPECT_FALSE(outbox.next_batch());
}

TEST(PageOutbox, AReplacedPageForgetsWhatWasInFlightAndWaiting) {
  PageOutbox outbox;
  outbox.add("1");
  ASSERT_TRUE(outbox.next_batch());
  outbox.add("2");
  ASSERT_TRUE(outbox.next_batch());
  outbox.add("3");
  EXPECT_FALSE(outbox.next_batch());  // two in flight
  // The old document never answers; the new one gets what is sent from now on.
  outbox.page_replaced();
  EXPECT_EQ(outbox.waiting_bytes(), 0u);
  outbox.add("4");
  EXPECT_EQ(outbox.next_batch(), "[4]");
  outbox.delivered(std::chrono::milliseconds(1));
  outbox.delivered(std::chrono::milliseconds(1));  // a late answer from the old page is harmless
  outbox.add("5");
  EXPECT_EQ(outbox.next_batch(), "[5]");
}

TEST(PageOutbox, BatchesStopAtTheSizeLimitButAlwaysCarryAnEvent) {
  PageOutbox outbox(10);
  for (const char* event : {"\"aaaa\"", "\"bbbb\"", "\"a-much-longer-event\"", "\"c\""}) {
    outbox.add(event);
  }
  std::vector<std::string> batches;
  while (auto batch = outbox.next_batch()) {
    batches.push_back(*batch);
    outbox.delivered(kOrdinary);
  }
  EXPECT_EQ(batches, (std::vector<std::string>{R"(["aaaa"])", R"(["bbbb"])",
                                               R"(["a-much-longer-event"])", R"(["c"])"}));
}

TEST(PageOutbox, BatchSizeFollowsHowFastThePageHandlesThem) {
  const std::string event(1000, 'x');
  auto send_one = [&](PageOutbox& outbox, std::chrono::microseconds took) {
    for (int i = 0; i < 2000; ++i) outbox.add(event);
    ASSERT_TRUE(outbox.next_batch());
    outbox.delivered(took);
    outbox.clear();
  };
  PageOutbox outbox(64 * 1024);
  send_one(outbox, 100ms);
  EXPECT_EQ(outbox.max_batch_bytes(), 32u * 1024) << "slow: halved";
  send_one(outbox, 2ms);
  EXPECT_EQ(outbox.max_batch_bytes(), 64u * 1024) << "quick and full: doubled";
  send_one(outbox, kOrdinary);
  EXPECT_EQ(outbox.max_batch_bytes(), 64u * 1024) << "ordinary: kept";

  for (int i = 0; i < 20; ++i) send_one(outbox, 1s);
  EXPECT_EQ(outbox.max_batch_bytes(), PageOutbox::kMinBatchBytes);
  for (int i = 0; i < 20; ++i) send_one(outbox, 1ms);
  EXPECT_EQ(outbox.max_batch_bytes(), PageOutbox::kMaxBatchBytes);

  // A quick batch that was not full says nothing about larger ones.
  PageOutbox small(64 * 1024);
  small.add(event);
  ASSERT_TRUE(small.next_batch());
  small.delivered(1ms);
  EXPECT_EQ(small.max_batch_bytes(), 64u * 1024);
}

}  // namespace
}  // namespace kavelo::shell
