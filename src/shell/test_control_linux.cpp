// Test builds only (KAVELO_WEBDRIVER): a control channel through which the window tests and the
// benchmarks drive what a person would do with the mouse where Xvfb offers no way to do it (the
// tray menu, the window manager's close button), and read the page's state. Release builds have
// none of this (automation_linux.h).
#ifdef KAVELO_WEBDRIVER

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "core/page_protocol.h"
#include "shell/gtk_shell_linux.h"

namespace kavelo::shell {

namespace {

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

// Lines: "menu ID", "activate", "close LABEL", "flood N [STREAM]" (N "module-log" lines of module
// "flood", numbered from 0, on stdout unless STREAM is given, sent from one thread as a worker's
// reader sends them), "emit NAME JSON", "eval LABEL BODY" (BODY: the body of an async function,
// on one line).
// Answers, on standard output: "eval JSON", "eval-error TEXT", "flood-sent N MILLISECONDS".
void ShellAutomation::start_test_control() {
  const char* path = std::getenv("KAVELO_TEST_CONTROL");
  if (!path || !*path) return;
  std::thread([this, path = std::string(path)] {
    for (;;) {
      std::ifstream control(path);
      if (!control) return;
      std::string line;
      while (std::getline(control, line)) {
        shell_.post([this, line] { run_test_command(line); });
      }
    }
  }).detach();
}

void ShellAutomation::run_test_command(const std::string& line) {
  const auto space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (command == "menu" || command == "activate") {
    if (!shell_.activate_tray_menu_item(command == "menu" ? rest : "")) {
      report("control-error no such tray item");
    }
  } else if (command == "close") {
    if (auto* window = shell_.live_window(rest)) window->request_close();
  } else if (command == "flood") {
    char* after = nullptr;
    const long count = std::strtol(rest.c_str(), &after, 10);
    std::string stream = after && *after == ' ' ? std::string(after + 1)
                                                : std::string(page_protocol::stream::kStdout);
    std::thread([&events = shell_.events(), count, stream] {
      const auto started = std::chrono::steady_clock::now();
      // In runs of a read's worth of lines, as a worker's output reader hands them over.
      constexpr long kRun = 1000;
      std::vector<std::string> payloads;
      std::vector<std::string_view> views;
      for (long first = 0; first < count; first += kRun) {
        payloads.clear();
        for (long i = first; i < std::min(count, first + kRun); ++i) {
          payloads.push_back(to_json_text(Json{{page_protocol::field::kId, "flood"},
                                               {page_protocol::field::kStream, stream},
                                               {page_protocol::field::kLine, std::to_string(i)}}));
        }
        views.assign(payloads.begin(), payloads.end());
        events.emit_serialized_run(page_protocol::event::kModuleLog, views);
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      report("flood-sent " + std::to_string(count) + " " + std::to_string(took.count()));
    }).detach();
  } else if (command == "emit") {
    const auto split = rest.find(' ');
    shell_.events().emit(
        rest.substr(0, split),
        split == std::string::npos ? Json() : Json::parse(rest.substr(split + 1), nullptr, false));
  } else if (command == "eval") {
    const auto split = rest.find(' ');
    auto* window = shell_.live_window(rest.substr(0, split));
    if (!window || split == std::string::npos) return report("eval-error no such window");
    const std::string script = rest.substr(split + 1);
    // The body of an async function: a returned promise is awaited.
    webkit_web_view_call_async_javascript_function(
        window->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          glib::Error error;
          const auto value = glib::ObjectPtr<JSCValue>::adopt(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                    error.out()));
          if (!value) return report("eval-error " + error.message_or("unknown"));
          const glib::CString json(
              jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0));
          report("eval " + json.str("null"));
        },
        nullptr);
  } else {
    report("control-error unknown command " + command);
  }
}

}  // namespace kavelo::shell

#endif
