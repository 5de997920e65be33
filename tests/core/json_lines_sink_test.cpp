#include "core/json_lines_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kavelo {
namespace {

std::string payload(const std::string& who, int n) {
  static const std::string padding(1000, 'x');
  return R"({"who":")" + who + R"(","n":)" + std::to_string(n) + R"(,"pad":")" + padding + R"("})";
}

// Two senders flood a pipe far beyond what it and the sink's queue hold, so both wait on the
// writer over and over; every line still arrives whole, and each sender's lines in order.
TEST(JsonLinesSink, FloodIntoASlowReaderArrivesWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr int kLinesEach = 2500;
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  {
    JsonLinesSink sink(fds[1]);
    // One sender hands its events over one by one, the other in runs, as a worker's reader does.
    auto send = [&](const char* who) {
      for (int i = 0; i < kLinesEach; i += 10) {
        std::vector<std::string> run;
        for (int j = i; j < i + 10; ++j) run.push_back(payload(who, j));
        if (who == std::string("a")) {
          for (const auto& one : run) sink.emit_serialized("module-log", one);
        } else {
          sink.emit_serialized_run("module-log",
                                   std::vector<std::string_view>(run.begin(), run.end()));
        }
      }
    };
    std::thread a(send, "a");
    std::thread b(send, "b");
    a.join();
    b.join();
    sink.emit("done", Json::object());
  }  // the sink writes what is queued before it goes
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::istringstream lines(received);
  std::string line;
  int next_a = 0, next_b = 0;
  while (std::getline(lines, line) && line.starts_with(R"({"event":"module-log")")) {
    const bool from_a = line.find(R"("who":"a")") != std::string::npos;
    int& next = from_a ? next_a : next_b;
    ASSERT_EQ(line,
              R"({"event":"module-log","payload":)" + payload(from_a ? "a" : "b", next) + "}");
    ++next;
  }
  EXPECT_EQ(next_a, kLinesEach);
  EXPECT_EQ(next_b, kLinesEach);
  EXPECT_EQ(line, R"({"event":"done","payload":{}})");
}

}  // namespace
}  // namespace kavelo
