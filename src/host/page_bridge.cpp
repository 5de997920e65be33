/*
 * Connects the page's script to the host. The script gives each call a number, keeps its promise
 * under it and sends id, cmd and args as JSON text. handle_page_message parses that text, refuses
 * callers other than the main window's own page, and passes a name with a dot to the built-in
 * table and any other name to the command dispatcher. The outcome returns as JSON with the same
 * id, by which the script finds the promise to settle; events take a separate path, in batches
 * through `deliver`.
 */
#include "host/page_bridge.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "host/app_identity.h"
#include "host/builtin_operations.h"
#include "shell/page_scripts.h"

namespace kavelo::host {

namespace {

// The page side of the protocol. `TRANSPORT` is replaced by the shell's transport expression.
// window.kavelo and the internal receiver are frozen and cannot be replaced by page code.
constexpr std::string_view kBridgeScript = R"JS((function (transport) {
  "use strict";
  if (window.kavelo) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  function settle(text) {
    let reply;
    try { reply = JSON.parse(text); } catch (e) { return; }
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (Object.prototype.hasOwnProperty.call(reply, "error")) call.reject(reply.error);
    else call.resolve(reply.ok);
  }

  function call(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      Promise.resolve().then(function () { return transport(text); }).then(
        function (replyText) { if (typeof replyText === "string") settle(replyText); },
        function (error) {
          if (pending.delete(id)) reject(String(error && error.message ? error.message : error));
        });
    });
  }

  // Answers the milliseconds the page spent on the batch: the shell sizes its batches by it.
  function deliver(text) {
    const started = performance.now();
    const batch = JSON.parse(text);
    for (let i = 0; i < batch.length; i++) {
      const event = batch[i].event;
      const handlers = listeners.get(event);
      if (!handlers) continue;
      const payload = batch[i].payload;
      handlers.forEach(function (handler) {
        try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
      });
    }
    return performance.now() - started;
  }

  const api = Object.freeze({
    invoke: function (command, args) { return call(String(command), args); },
    listen: function (event, handler) {
      if (typeof handler !== "function") return Promise.reject("listen: the handler is not a function");
      return call("event.listen", { event: event }).then(function () {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        return function unlisten() {
          const handlers = listeners.get(event);
          if (!handlers || !handlers.delete(id)) return;
          if (handlers.size === 0) listeners.delete(event);
          call("event.unlisten", { event: event }).catch(function () {});
        };
      });
    },
    version: function () { return call("app.version", {}); },
  });
  Object.defineProperty(window, "kavelo", { value: api, enumerable: true });
  Object.defineProperty(window, "__kaveloBridge",
                        { value: Object.freeze({ settle: settle, deliver: deliver }) });
})(TRANSPORT);
)JS";

// Writes exactly one of "ok" and "error", as the script rejects whenever "error" is present. A
// success without a value in call 7 is {"id":7,"ok":null}, a failure {"id":7,"error":"..."}.
std::string encode_reply(const Json& id, const Result<Json>& outcome) {
  Json reply = Json::object();
  reply["id"] = id;
  if (outcome) {
    reply["ok"] = *outcome;
  } else {
    reply["error"] = outcome.error();
  }
  return to_json_text(reply);
}

}  // namespace

std::string page_bridge_script(std::string_view transport) {
  return shell::with_transport(kBridgeScript, transport);
}

// Checks only the address; handle_page_message requires the main window's label as well.
bool is_embedded_origin(std::string_view url) {
  return shell::is_on_origin(url, kPageOrigin);
}

void handle_page_message(const shell::PageMessage& message, shell::PageReply reply_once,
                         shell::Shell& shell, HostServices& services) {
  // The reply is moved to shared storage so that copies of `answer`, held by dialog callbacks and
  // tasks, all lead to the same one after this function has returned.
  auto reply = std::make_shared<shell::PageReply>(std::move(reply_once));
  // With exceptions turned off, malformed text gives a discarded value that is not an object, so
  // it ends in the "invalid bridge message" branch below.
  Json call = Json::parse(message.body, nullptr, false);
  // The object test must come first, since the key lookups rely on it. Without a usable id the
  // reply carries null; the script numbers its calls from 1, so such a reply matches no pending
  // call.
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() ||
      !call.contains("cmd") || !call["cmd"].is_string()) {
    (*reply)(encode_reply(nullptr, fail("invalid bridge message")));
    return;
  }
  const Json id = call["id"];
  // `name` and `args` are locals that BuiltinCall only refers to, so a handler may use them until
  // it returns and must copy what it needs later.
  const std::string name = call["cmd"].get<std::string>();
  const Json args = call.contains("args") ? call["args"] : Json::object();
  // `id` is captured by value because the answer may come after this call has ended.
  auto answer = [reply, id](Result<Json> outcome) { (*reply)(encode_reply(id, outcome)); };

  // Only the launcher's own page, in the main window, may use the bridge at all.
  if (message.window_label != kMainWindowLabel || !is_embedded_origin(message.page_url)) {
    // The same text for every name, so the reply does not tell such a caller which operations
    // exist.
    answer(fail(builtin_refusal_text(name)));
    return;
  }
  // The dot alone picks the table, and there is no fallback from one to the other: "save_token"
  // goes to the dispatcher, "dialog.save" to the built-ins.
  if (name.find('.') != std::string::npos) {
    const BuiltinOperation* operation = find_builtin(name);
    // A name outside the table is refused as not allowed, while an entry without a handler is
    // reported as not found.
    if (!operation) return answer(fail(builtin_refusal_text(name)));
    if (!operation->handler) return answer(fail(not_found_text(name)));
    operation->handler(BuiltinCall{name, args, answer, shell});
    return;
  }
  // dispatch_command returns false only without having called `answer`, so each message still gets
  // a single reply.
  if (!dispatch_command(name, args, answer, services)) answer(fail(not_found_text(name)));
}

// The callback keeps references to `shell` and `services`, so both must outlive the bridge built
// from this configuration.
shell::PageBridgeConfig make_page_bridge(shell::Shell& shell, HostServices& services) {
  return shell::PageBridgeConfig{
      .page_script = page_bridge_script(shell.bridge_transport()),
      .on_message =
          [&shell, &services](const shell::PageMessage& message, shell::PageReply reply) {
            handle_page_message(message, std::move(reply), shell, services);
          },
      .delivery_function = std::string(kEventDeliveryFunction),
  };
}

}  // namespace kavelo::host
