#include "host/page_bridge.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "core/program_identity.h"
#include "core/utf8.h"
#include "host/app_identity.h"
#include "host/command_args.h"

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

  function deliver(text) {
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

// A reply that is sent at most once, from whichever thread finishes the call.
using Reply = std::shared_ptr<shell::PageReply>;

std::string encode_reply(const Json& id, const Result<Json>& outcome) {
  Json reply = Json::object();
  reply["id"] = id;
  if (outcome) {
    reply["ok"] = *outcome;
  } else {
    reply["error"] = outcome.error();
  }
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Event names as the page may use them: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> event_arg(const Json& args, std::string_view operation) {
  auto event = string_arg(args, operation, "event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) return fail("invalid event name `" + *event + "`");
  return event;
}

// An optional key: absent or null gives `fallback`; otherwise it must have the JSON type `kind`.
template <class T>
Result<T> optional_arg(const Json& args, std::string_view operation, std::string_view key,
                       T fallback, std::string_view expected) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  try {
    return it->template get<T>();
  } catch (const Json::exception&) {
    return fail(invalid_arg(operation, key, type_mismatch_description(*it, expected)));
  }
}

Result<shell::FileDialog> file_dialog_args(const Json& args, std::string_view operation) {
  shell::FileDialog dialog;
  auto title = optional_arg<std::string>(args, operation, "title", "", "a string");
  auto path = optional_arg<std::string>(args, operation, "defaultPath", "", "a string");
  auto directory = optional_arg<bool>(args, operation, "directory", false, "a boolean");
  auto multiple = optional_arg<bool>(args, operation, "multiple", false, "a boolean");
  auto filters = optional_arg<Json>(args, operation, "filters", Json::array(), "a sequence");
  for (auto* status : {&title, &path}) {
    if (!*status) return fail(status->error());
  }
  if (!directory) return fail(directory.error());
  if (!multiple) return fail(multiple.error());
  if (!filters) return fail(filters.error());
  dialog.title = *title;
  if (!path->empty()) dialog.default_path = *path;
  dialog.directory = *directory;
  dialog.multiple = *multiple;
  if (!filters->is_array()) return fail(invalid_arg(operation, "filters", "expected an array"));
  for (const auto& filter : *filters) {
    auto name = optional_arg<std::string>(filter, operation, "name", "", "a string");
    auto extensions = optional_arg<std::vector<std::string>>(filter, operation, "extensions", {},
                                                             "a sequence of strings");
    if (!name) return fail(name.error());
    if (!extensions) return fail(extensions.error());
    dialog.filters.push_back({*name, *extensions});
  }
  return dialog;
}

// The shell's own operations that this launcher offers. A name on the allow-list that is not
// here is an operation the launcher does not have ("not found").
bool run_builtin(std::string_view operation, const Json& args, const Reply& reply, const Json& id,
                 shell::Shell& shell) {
  auto answer = [reply, id](Result<Json> outcome) { (*reply)(encode_reply(id, outcome)); };
  if (operation == "app.version") {
    answer(Json(std::string(build::program_version())));
  } else if (operation == "app.identifier") {
    answer(Json(std::string(kIdentifier)));
  } else if (operation == "event.listen" || operation == "event.unlisten") {
    auto event = event_arg(args, operation);
    answer(event ? Result<Json>(Json(nullptr)) : fail(event.error()));
  } else if (operation == "event.emit") {
    auto event = event_arg(args, operation);
    if (!event) {
      answer(fail(event.error()));
    } else {
      shell.events().emit(*event, args.is_object() ? args.value("payload", Json()) : Json());
      answer(Json(nullptr));
    }
  } else if (operation == "shell.open") {
    auto url = string_arg(args, operation, "path");
    if (!url) {
      answer(fail(url.error()));
    } else {
      auto opened = shell.open_link(*url);
      answer(opened ? Result<Json>(Json(nullptr)) : fail(opened.error()));
    }
  } else if (operation == "dialog.message") {
    auto message = string_arg(args, operation, "message");
    auto title =
        optional_arg<std::string>(args, operation, "title", std::string(kProductName), "a string");
    auto kind = optional_arg<std::string>(args, operation, "kind", "info", "a string");
    if (!message) return answer(fail(message.error())), true;
    if (!title) return answer(fail(title.error())), true;
    if (!kind) return answer(fail(kind.error())), true;
    shell::MessageDialog dialog{*title, *message, shell::MessageKind::info};
    if (*kind == "warning") dialog.kind = shell::MessageKind::warning;
    if (*kind == "error") dialog.kind = shell::MessageKind::error;
    shell.message_dialog(dialog, [answer] { answer(Json(nullptr)); });
  } else if (operation == "dialog.open") {
    auto dialog = file_dialog_args(args, operation);
    if (!dialog) return answer(fail(dialog.error())), true;
    const bool multiple = dialog->multiple;
    shell.open_dialog(*dialog, [answer, multiple](std::vector<std::string> paths) {
      if (paths.empty()) return answer(Json(nullptr));
      answer(multiple ? Json(paths) : Json(paths.front()));
    });
  } else if (operation == "dialog.save") {
    auto dialog = file_dialog_args(args, operation);
    if (!dialog) return answer(fail(dialog.error())), true;
    shell.save_dialog(*dialog, [answer](std::optional<std::string> path) {
      answer(path ? Json(*path) : Json(nullptr));
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string page_bridge_script(std::string_view transport) {
  std::string script(kBridgeScript);
  constexpr std::string_view placeholder = "TRANSPORT";
  script.replace(script.rfind(placeholder), placeholder.size(), transport);
  return script;
}

std::string event_delivery_script(const std::string& events) {
  return "window.__kaveloBridge && window.__kaveloBridge.deliver(" + js_string_literal(events) +
         ");";
}

std::string js_string_literal(std::string_view text) {
  std::string json;
  if (is_valid_utf8(text)) {
    json.reserve(text.size() + 2);
    append_json_string(json, text);
  } else {
    json = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
  constexpr std::string_view kLeadBytes = "\xE2\x80";
  std::string literal;
  std::size_t copied = 0;
  for (std::size_t at = json.find(kLeadBytes); at != std::string::npos;
       at = json.find(kLeadBytes, at + 1)) {
    if (at + 2 >= json.size() || (json[at + 2] != '\xA8' && json[at + 2] != '\xA9')) continue;
    if (copied == 0) literal.reserve(json.size() + 8);
    literal.append(json, copied, at - copied);
    literal += json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    copied = at + 3;
  }
  if (copied == 0) return json;
  literal.append(json, copied);
  return literal;
}

bool is_embedded_origin(std::string_view url) {
  return shell::is_on_origin(url, kPageOrigin);
}

void handle_page_message(const shell::PageMessage& message, shell::PageReply reply_once,
                         shell::Shell& shell, HostServices& services) {
  auto reply = std::make_shared<shell::PageReply>(std::move(reply_once));
  Json call = Json::parse(message.body, nullptr, false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() ||
      !call.contains("cmd") || !call["cmd"].is_string()) {
    (*reply)(encode_reply(nullptr, fail("invalid bridge message")));
    return;
  }
  const Json id = call["id"];
  const std::string name = call["cmd"].get<std::string>();
  const Json args = call.contains("args") ? call["args"] : Json::object();
  auto answer = [reply, id](Result<Json> outcome) { (*reply)(encode_reply(id, outcome)); };

  // Only the launcher's own page, in the main window, may use the bridge at all.
  if (message.window_label != kMainWindowLabel || !is_embedded_origin(message.page_url)) {
    answer(fail(builtin_refusal_text(name)));
    return;
  }
  if (name.find('.') != std::string::npos) {
    if (!is_builtin_allowed(name)) return answer(fail(builtin_refusal_text(name)));
    if (!run_builtin(name, args, reply, id, shell)) answer(fail(not_found_text(name)));
    return;
  }
  if (!dispatch_command(name, args, answer, services)) answer(fail(not_found_text(name)));
}

shell::PageBridgeConfig make_page_bridge(shell::Shell& shell, HostServices& services) {
  return shell::PageBridgeConfig{
      .page_script = page_bridge_script(shell.bridge_transport()),
      .on_message =
          [&shell, &services](const shell::PageMessage& message, shell::PageReply reply) {
            handle_page_message(message, std::move(reply), shell, services);
          },
      .delivery_script = event_delivery_script,
  };
}

}  // namespace kavelo::host
