#include "modules/runner/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <variant>

#include "recording_sink.h"

namespace kavelo::modules {
namespace {

using test::RecordingSink;
using Lines = std::vector<std::string>;

// A scripted pipe: each read answers the next step (bytes, or -1 for a read error); after the
// script it reports the end of data, or keeps failing when `fail_forever` is set.
struct ScriptedPipe {
  std::vector<std::variant<std::string, int>> steps;
  bool fail_forever = false;
  std::size_t reads = 0;
  std::size_t largest_request = 0;

  std::ptrdiff_t operator()(char* buffer, std::size_t size) {
    largest_request = std::max(largest_request, size);
    if (reads >= steps.size()) {
      ++reads;
      return fail_forever ? -1 : 0;
    }
    const auto& step = steps[reads++];
    if (std::holds_alternative<int>(step)) return std::get<int>(step);
    const auto& bytes = std::get<std::string>(step);
    std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<std::ptrdiff_t>(bytes.size());
  }
};

TEST(RelayOutput, SendsEachLineAsOneModuleLogEvent) {
  RecordingSink sink;
  ScriptedPipe pipe{{std::string("first\r\nsec"), std::string("ond\nlast")}};
  relay_output(std::ref(pipe), "weather", kStderrStream, sink);

  auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "module-log");
  // The fields go out in this order: id, stream, line.
  EXPECT_EQ(events[0].payload.dump(), R"({"id":"weather","stream":"stderr","line":"first"})");
  EXPECT_EQ(sink.lines("stderr"), (Lines{"first", "second", "last"}));
  EXPECT_EQ(pipe.largest_request, kReadBufferSize);
}

TEST(RelayOutput, TheLinesOfOneReadGoToTheSinkTogether) {
  RecordingSink sink;
  ScriptedPipe pipe{{std::string("a\nb\nc\nunfin"), std::string("ished\n"), std::string("no end")}};
  relay_output(std::ref(pipe), "m", kStdoutStream, sink);
  EXPECT_EQ(sink.lines("stdout"), (Lines{"a", "b", "c", "unfinished", "no end"}));
  EXPECT_EQ(sink.run_sizes(), (std::vector<std::size_t>{3, 1, 1}));
}

TEST(RelayOutput, ALineThatIsNotUtf8IsDroppedWholeWhereverTheReadsCutIt) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"x\n\xff\xfe\ny\n", {"x", "y"}},
      {"x\nbad \xc3\x28 middle\ny", {"x", "y"}},
      {"x\n\xe2\x82", {"x"}},      // a multi-byte character cut off by the end of the data
      {"\xed\xa0\x80\nz", {"z"}},  // an encoded surrogate
      {"\xc0\xaf\n", {}},          // an overlong form
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80\n",
       {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"}},
      // Long lines go through the sixteen-byte scan: a bad byte at every place of a block.
      {std::string(40, 'a') + "\n" + std::string(21, 'b') + "\x80" + std::string(20, 'c') +
           "\n\"q\"\t\xea\xb0\x80" + std::string(30, 'd'),
       {std::string(40, 'a'), "\"q\"\t\xea\xb0\x80" + std::string(30, 'd')}},
  };
  for (const auto& c : cases) {
    // Cut at every place (an empty read would mean the end of the data, so none is made).
    for (std::size_t cut = 1; cut <= c.bytes.size(); ++cut) {
      RecordingSink sink;
      ScriptedPipe pipe{{c.bytes.substr(0, cut)}};
      if (cut < c.bytes.size()) pipe.steps.push_back(c.bytes.substr(cut));
      relay_output(std::ref(pipe), "m", kStdoutStream, sink);
      EXPECT_EQ(sink.lines("stdout"), c.lines)
          << testing::PrintToString(c.bytes) << " cut at " << cut;
    }
  }
}

TEST(RelayOutput, ReadErrorCostsTheUnfinishedLineAndReadingGoesOn) {
  RecordingSink sink;
  ScriptedPipe pipe{{std::string("kept\nlost par"), -1, std::string("tial\nafter\n")}};
  relay_output(std::ref(pipe), "m", kStdoutStream, sink);
  EXPECT_EQ(sink.lines("stdout"), (Lines{"kept", "tial", "after"}));
}

TEST(RelayOutput, RepeatingReadErrorEndsTheReaderInsteadOfSpinning) {
  RecordingSink sink;
  ScriptedPipe pipe{{std::string("before\nunfinished")}, /*fail_forever=*/true};
  relay_output(std::ref(pipe), "m", kStdoutStream, sink);
  EXPECT_EQ(sink.lines("stdout"), (Lines{"before"}));
  EXPECT_EQ(pipe.reads, 3u);  // the data, then two failures in a row
}

TEST(ReportExit, SendsTheCodeAsASigned32BitNumber) {
  RecordingSink sink;
  for (std::optional<std::int32_t> code :
       {std::optional<std::int32_t>(0), {3}, {-9}, {INT32_MIN}, std::optional<std::int32_t>()}) {
    report_exit(code, "m", sink);
  }
  EXPECT_EQ(sink.lines("exit"),
            (Lines{"exit code 0", "exit code 3", "exit code -9", "exit code -2147483648"}));
  EXPECT_EQ(sink.events()[0].payload.dump(), R"({"id":"m","stream":"exit","line":"exit code 0"})");
}

TEST(CompanionThreads, WaitReturnsOnlyAfterEveryStartedThreadHasEnded) {
  std::atomic<int> finished = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(start_companion_thread([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished;
    }));
  }
  wait_for_companion_threads();
  EXPECT_EQ(finished, 3);
  wait_for_companion_threads();  // nothing running: returns at once
}

}  // namespace
}  // namespace kavelo::modules
