// The module runner with real processes: the machine's Node.js running small module scripts, and
// fake "node" programs (shell scripts) where a test needs to see how the worker was started or
// which interpreter was found.
#include "modules/runner/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "modules/module_paths.h"
#include "recording_sink.h"
#include "support/cli.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kavelo::modules {
namespace {

using test::RecordingSink;
using test::TempDir;
using test::write_file;
using Lines = std::vector<std::string>;

constexpr const char* kRealNode = "/usr/bin/node";

// Writes an executable shell script named "node" into `folder`.
void write_fake_node(const fs::path& folder, const std::string& body) {
  write_file(folder / "node", "#!/bin/sh\n" + body);
  fs::permissions(folder / "node", fs::perms::owner_all);
}

// A JavaScript expression for exactly these bytes.
std::string js_bytes(const std::string& bytes) {
  std::string list;
  for (unsigned char c : bytes) list += std::to_string(c) + ",";
  return "Buffer.from([" + list + "])";
}

class Runner : public ::testing::Test {
 protected:
  TempDir data;
  test::ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};

  void SetUp() override { ASSERT_TRUE(fs::exists(kRealNode)) << "the tests need Node.js"; }

  fs::path module_dir(const std::string& id, const std::string& version) const {
    return data.path() / "Lumadeck" / "modules" / id / version;
  }
  void install(const std::string& id, const std::string& version, const std::string& script) {
    write_file(module_dir(id, version) / "index.js", script);
  }

  // Runs the module in this process and follows the worker to its end.
  Result<std::uint32_t> run(RecordingSink& sink, const std::string& id, const std::string& version,
                            const EnvVars& vars = {}) {
    auto pid = run_module(id, version, vars, sink);
    wait_for_workers();
    return pid;
  }
};

TEST_F(Runner, OutputLinesFollowTheLineRulesOnBothStreamsThroughTheHeadlessHost) {
  install("lines", "1.0",
          "process.stdout.write(" + js_bytes("a\r\nb\n\nc\rd\n\xff\xfe\ny\ntail\r") + ");\n" +
              "process.stderr.write(" + js_bytes("e1\r\ne2") + ");\n");
  auto run = test::run_cli("run_module",
                           {{"id", "lines"}, {"version", "1.0"}, {"envVars", Json::object()}},
                           {.env = {{"XDG_DATA_HOME", data.path().string()}}});
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;

  std::map<std::string, Lines> by_stream;
  for (const auto& event : run.events_named("module-log")) {
    EXPECT_EQ(event["payload"]["id"], "lines");
    by_stream[event["payload"]["stream"]].push_back(event["payload"]["line"]);
  }
  EXPECT_EQ(by_stream["stdout"], (Lines{"a", "b", "", "c\rd", "y", "tail\r"}));
  EXPECT_EQ(by_stream["stderr"], (Lines{"e1", "e2"}));
  EXPECT_EQ(by_stream["exit"], (Lines{"exit code 0"}));
  EXPECT_EQ(run.outcome["ok"], run.outcome["ok"].get<std::uint32_t>());
}

TEST_F(Runner, MegabyteLineArrivesAsOneEvent) {
  install("big", "1.0", "process.stdout.write('x'.repeat(1 << 20) + '\\n' + 'after\\n');\n");
  RecordingSink sink;
  ASSERT_TRUE(run(sink, "big", "1.0"));
  EXPECT_EQ(sink.lines("stdout"), (Lines{std::string(1 << 20, 'x'), "after"}));
}

TEST_F(Runner, ExitIsReportedOnceWithItsCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "exit code 0"},
      {"process.exit(3);", "exit code 3"},
      // A worker killed by a signal reports minus the signal number: a crash is never silent.
      {"process.kill(process.pid, 'SIGKILL');", "exit code -9"},
  };
  for (const auto& [script, expected] : cases) {
    install("exit", "1.0", script);
    RecordingSink sink;
    ASSERT_TRUE(run(sink, "exit", "1.0")) << script;
    auto events = sink.events();
    ASSERT_EQ(events.size(), 1u) << script;
    EXPECT_EQ(events[0].payload.dump(),
              Json({{"id", "exit"}, {"stream", "exit"}, {"line", expected}}).dump())
        << script;
  }
}

TEST_F(Runner, ReturnsWhileTheWorkerRunsAndEachCallStartsAWorkerOfItsOwn) {
  install("long", "1.0", "setInterval(() => {}, 1000);\n");
  RecordingSink sink;
  auto first = run_module("long", "1.0", {}, sink);
  auto second = run_module("long", "1.0", {}, sink);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  // Both still run: the call awaited neither.
  EXPECT_EQ(::kill(static_cast<pid_t>(*first), 0), 0);
  EXPECT_EQ(::kill(static_cast<pid_t>(*second), 0), 0);
  ::kill(static_cast<pid_t>(*first), SIGTERM);
  ::kill(static_cast<pid_t>(*second), SIGTERM);
  wait_for_workers();
  EXPECT_EQ(sink.lines("exit"), (Lines{"exit code -15", "exit code -15"}));
  for (const auto& event : sink.events()) EXPECT_EQ(event.payload["id"], "long");
}

TEST_F(Runner, WorkerIsStartedDetachedFromTheLauncher) {
  // The module folder path holds spaces; it must still arrive as one argument.
  TempDir bin;
  write_fake_node(bin.path(),
                  "echo \"args=$#\"\n"
                  "echo \"entry=$1\"\n"
                  "echo \"cwd=$(pwd -P)\"\n"
                  "echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                  "echo \"pid=$$\"\n"
                  "echo \"session=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                  "grep -E '^Sig(Blk|Ign)' /proc/self/status\n"
                  "ls -l /proc/$$/fd/\n");
  install("shape", "1.0 beta", "// run by the fake interpreter\n");

  // Things of the launcher's that the worker must not inherit: an open descriptor without
  // close-on-exec, a blocked signal and an ignored one.
  int canary = ::open((data.path() / "leak-canary").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(canary, 0);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &old_action);

  RecordingSink sink;
  auto pid = run(sink, "shape", "1.0 beta", {{"PATH", bin.path().string() + ":/usr/bin:/bin"}});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR2, &old_action, nullptr);
  ::close(canary);
  ASSERT_TRUE(pid) << pid.error();

  Lines out = sink.lines("stdout");
  std::string all;
  for (const auto& line : out) all += line + "\n";
  auto has = [&](const std::string& line) {
    return std::find(out.begin(), out.end(), line) != out.end();
  };
  const fs::path folder = fs::canonical(module_dir("shape", "1.0 beta"));
  EXPECT_TRUE(has("args=1")) << all;
  EXPECT_TRUE(has("entry=" + (module_dir("shape", "1.0 beta") / "index.js").string())) << all;
  EXPECT_TRUE(has("cwd=" + folder.string())) << all;
  EXPECT_TRUE(has("stdin=/dev/null")) << all;
  EXPECT_TRUE(has("pid=" + std::to_string(*pid))) << all;
  // Its own session: the worker leads it, so nothing aimed at the launcher's session reaches it.
  EXPECT_TRUE(has("session=" + std::to_string(*pid))) << all;
  EXPECT_NE(::getsid(0), static_cast<pid_t>(*pid));
  EXPECT_TRUE(has("SigBlk:\t0000000000000000")) << all;
  // Signals 32 and 33 belong to the C library: posix_spawn leaves them ignored, and the C library
  // of the started program takes them back. Every other signal has its default action.
  auto ignored =
      std::find_if(out.begin(), out.end(), [](auto& l) { return l.starts_with("SigIgn:"); });
  ASSERT_NE(ignored, out.end()) << all;
  EXPECT_EQ(std::stoull(ignored->substr(7), nullptr, 16) & ~(3ull << 31), 0u) << all;
  EXPECT_EQ(all.find("leak-canary"), std::string::npos) << all;
  EXPECT_EQ(sink.lines("stderr"), Lines{});
  EXPECT_EQ(sink.lines("exit"), Lines{"exit code 0"});
}

// The worker's environment as Node.js sees it.
std::map<std::string, std::string> worker_environment(const RecordingSink& sink) {
  Lines out = sink.lines("stdout");
  if (out.size() != 1) return {};
  return Json::parse(out[0]).get<std::map<std::string, std::string>>();
}

std::map<std::string, std::string> own_environment() {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) vars.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return vars;
}

TEST_F(Runner, WorkerGetsTheLaunchersEnvironmentWithTheRequestOnTop) {
  install("env", "1.0", "console.log(JSON.stringify(process.env));\n");
  test::ScopedEnv inherited("KAVELO_RUNNER_TEST_SET", "old");

  RecordingSink untouched;
  ASSERT_TRUE(run(untouched, "env", "1.0"));
  EXPECT_EQ(worker_environment(untouched), own_environment());

  RecordingSink changed;
  ASSERT_TRUE(run(changed, "env", "1.0",
                  {{"KAVELO_RUNNER_TEST_SET", "new"},
                   {"kavelo_runner_test_set", "lower case is another name"},
                   {"LUMADECK_TOKEN", "tok=en"}}));
  auto expected = own_environment();
  expected["KAVELO_RUNNER_TEST_SET"] = "new";
  expected["kavelo_runner_test_set"] = "lower case is another name";
  expected["LUMADECK_TOKEN"] = "tok=en";
  EXPECT_EQ(worker_environment(changed), expected);
}

TEST_F(Runner, RefusedStartsNameTheirCause) {
  using namespace std::string_literals;
  install("ok", "1.0", "console.log('never');\n");
  fs::create_directories(module_dir("dir", "1.0") / "index.js");
  TempDir empty_bin;
  TempDir bad_bin;
  write_file(bad_bin / "node",
             "\x7f"
             "ELF but not really");
  fs::permissions(bad_bin / "node", fs::perms::owner_all);

  struct Case {
    const char* name;
    std::string id;
    std::string version;
    EnvVars vars;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no module folder", "missing", "1.0", {}, "entrypoint_missing"},
      {"index.js is a folder", "dir", "1.0", {}, "entrypoint_missing"},
      {"module reference climbing out", "..", "1.0", {}, module_folder("..", "1.0").error()},
      {"NUL in a value", "ok", "1.0", {{"A", "x\0y"s}}, "spawn: nul byte found in provided data"},
      {"NUL in a name", "ok", "1.0", {{"A\0B"s, "x"}}, "spawn: nul byte found in provided data"},
      {"interpreter nowhere",
       "ok",
       "1.0",
       {{"PATH", empty_bin.path().string()}},
       "spawn: program not found"},
      {"interpreter that cannot run",
       "ok",
       "1.0",
       {{"PATH", bad_bin.path().string()}},
       "spawn: Exec format error (os error 8)"},
  };
  // The launcher's own PATH leads nowhere either, so only the request's PATH can find "node".
  test::ScopedEnv no_path("PATH", empty_bin.path().string());
  for (const auto& c : cases) {
    RecordingSink sink;
    auto pid = run(sink, c.id, c.version, c.vars);
    ASSERT_FALSE(pid) << c.name;
    EXPECT_EQ(pid.error(), c.error) << c.name;
    EXPECT_TRUE(sink.events().empty()) << c.name;
  }
}

// Runs a kavelo-cli executable (the built one, or a copy placed elsewhere) on the module and
// answers the outcome: the fake interpreter's one output line, or the command's error.
std::string which_interpreter(const fs::path& cli, const Json& env_vars, const fs::path& cwd,
                              const std::string& launcher_path, const fs::path& data_home) {
  Json args = {{"id", "which"}, {"version", "1.0"}, {"envVars", env_vars}};
  auto r = test::run_process(
      {cli.string(), "run_module", args.dump()},
      {.env = {{"XDG_DATA_HOME", data_home.string()}, {"PATH", launcher_path}}, .cwd = cwd});
  std::string found;
  std::istringstream lines(r.out);
  for (std::string text; std::getline(lines, text);) {
    Json line = Json::parse(text, nullptr, false);
    if (line.contains("error")) return line["error"];
    if (line.value("event", "") == "module-log" && line["payload"]["stream"] == "stdout") {
      found = line["payload"]["line"];
    }
  }
  return found;
}

TEST_F(Runner, InterpreterSearchOrder) {
  install("which", "1.0", "// run by the fake interpreter\n");
  TempDir places;
  // Every place holds a "node" that names itself. The current folder holds one too, and so do
  // relative folders under it; they are never used.
  for (const char* place : {"request", "beside", "launcher-path", "cwd", "cwd/rel"}) {
    write_fake_node(places / place, std::string("echo ") + place + "\n");
  }
  write_file(places / "not-executable" / "node", "#!/bin/sh\necho not-executable\n");
  fs::create_directories(places / "no-node");
  // A copy of the headless host with an interpreter beside it.
  fs::copy_file(KAVELO_CLI_PATH, places / "beside" / "kavelo-cli");
  const fs::path built_cli = KAVELO_CLI_PATH;
  const fs::path copied_cli = places / "beside" / "kavelo-cli";
  const std::string request = (places / "request").string();
  const std::string launcher_path = (places / "launcher-path").string();
  const std::string no_node = (places / "no-node").string();
  const std::string skipped = ":.:rel:" + (places / "not-executable").string() + ":";

  struct Case {
    const char* name;
    fs::path cli;
    Json env_vars;
    std::string launcher_path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the request's PATH comes first",
       copied_cli,
       {{"PATH", skipped + request}},
       launcher_path,
       "request"},
      {"then the launcher's own folder", copied_cli, Json::object(), launcher_path, "beside"},
      {"the request's PATH without node falls through",
       copied_cli,
       {{"PATH", no_node}},
       launcher_path,
       "beside"},
      {"then the launcher's PATH",
       built_cli,
       {{"PATH", skipped}},
       skipped + launcher_path,
       "launcher-path"},
      {"nowhere", built_cli, {{"PATH", skipped}}, skipped + no_node, "spawn: program not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(which_interpreter(c.cli, c.env_vars, places / "cwd", c.launcher_path, data.path()),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace kavelo::modules
