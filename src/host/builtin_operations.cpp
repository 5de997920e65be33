#include "host/builtin_operations.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/program_identity.h"
#include "host/app_identity.h"
#include "host/command_args.h"

namespace kavelo::host {

namespace {

// Event names as the page may use them: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name) {
  // The loop below would accept an empty name, so it is refused here.
  if (name.empty()) return false;
  // The check goes byte by byte, so a non-ASCII letter is refused: its UTF-8 bytes are all 0x80 or
  // above. "module/log:1" passes, while "app.ready" fails at the '.'.
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Two checks with separate texts: string_arg reports a missing or non-string "event" under the
// operation's name, and the name check then quotes the offending event name.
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
  // Arguments that are not an object count as having no keys, so each optional key takes its
  // fallback; a required key read with string_arg fails in that case.
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  try {
    return it->template get<T>();
  } catch (const Json::exception&) {
    // get() throws on a value of another kind; the exception becomes an error text here, so it
    // never leaves the handler. For dialog.open with "multiple": 1 the text is "invalid args
    // `multiple` for command `dialog.open`: invalid type: integer `1`, expected a boolean".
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
  if (auto error = first_error(title, path, directory, multiple, filters)) return fail(*error);
  dialog.title = *title;
  if (!path->empty()) dialog.default_path = *path;
  dialog.directory = *directory;
  dialog.multiple = *multiple;
  if (!filters->is_array()) return fail(invalid_arg(operation, "filters", "expected an array"));
  for (const auto& filter : *filters) {
    auto name = optional_arg<std::string>(filter, operation, "name", "", "a string");
    auto extensions = optional_arg<std::vector<std::string>>(filter, operation, "extensions", {},
                                                             "a sequence of strings");
    if (auto error = first_error(name, extensions)) return fail(*error);
    dialog.filters.push_back({*name, *extensions});
  }
  return dialog;
}

// For operations that yield no value: success becomes JSON null, failure keeps its text.
// Result<Json> is spelled out because Json(nullptr) and fail() have different types.
Result<Json> done_or(const Status& status) {
  return status ? Result<Json>(Json(nullptr)) : fail(status.error());
}

void app_version(const BuiltinCall& call) {
  // The arguments are not looked at, so this operation has no argument errors.
  call.answer(Json(std::string(build::program_version())));
}

void app_identifier(const BuiltinCall& call) {
  call.answer(Json(std::string(kIdentifier)));
}

// Listening is the page's own affair; the host only checks the name.
void event_listen(const BuiltinCall& call) {
  // Handles event.unlisten as well; passing call.operation makes an argument error name the one
  // the page called.
  auto event = event_arg(call.args, call.operation);
  call.answer(event ? Result<Json>(Json(nullptr)) : fail(event.error()));
}

void event_emit(const BuiltinCall& call) {
  auto event = event_arg(call.args, call.operation);
  if (!event) return call.answer(fail(event.error()));
  // An event without a "payload" key is emitted with a null payload. The answer follows the emit,
  // so the page's promise settles only after the event was handed to the event sink.
  call.shell.events().emit(*event,
                           call.args.is_object() ? call.args.value("payload", Json()) : Json());
  call.answer(Json(nullptr));
}

// The link arrives under the key "path", which is also the name that argument errors show. A
// failure of open_link reaches the page as the error text of its call.
void shell_open(const BuiltinCall& call) {
  auto url = string_arg(call.args, call.operation, "path");
  if (!url) return call.answer(fail(url.error()));
  call.answer(done_or(call.shell.open_link(*url)));
}

void dialog_message(const BuiltinCall& call) {
  auto message = string_arg(call.args, call.operation, "message");
  auto title = optional_arg<std::string>(call.args, call.operation, "title",
                                         std::string(kProductName), "a string");
  auto kind = optional_arg<std::string>(call.args, call.operation, "kind", "info", "a string");
  if (auto error = first_error(message, title, kind)) return call.answer(fail(*error));
  shell::MessageDialog dialog{*title, *message, shell::MessageKind::kInfo};
  if (*kind == "warning") dialog.kind = shell::MessageKind::kWarning;
  if (*kind == "error") dialog.kind = shell::MessageKind::kError;
  call.shell.message_dialog(dialog, [answer = call.answer] { answer(Json(nullptr)); });
}

void dialog_open(const BuiltinCall& call) {
  auto dialog = file_dialog_args(call.args, call.operation);
  if (!dialog) return call.answer(fail(dialog.error()));
  // Taken out as a plain bool so that the callback needs neither `dialog` nor `call`, both of
  // which may be gone when it runs.
  const bool multiple = dialog->multiple;
  call.shell.open_dialog(*dialog, [answer = call.answer, multiple](std::vector<std::string> paths) {
    // No paths gives null. Otherwise the request decides the shape, not the number of paths: one
    // chosen file is a one-element array with `multiple` set and a plain string without it. The
    // empty case must come first, since front() needs an element.
    if (paths.empty()) return answer(Json(nullptr));
    answer(multiple ? Json(paths) : Json(paths.front()));
  });
}

void dialog_save(const BuiltinCall& call) {
  auto dialog = file_dialog_args(call.args, call.operation);
  if (!dialog) return call.answer(fail(dialog.error()));
  // The answer is one path or null, even if the request had `multiple` set.
  call.shell.save_dialog(*dialog, [answer = call.answer](std::optional<std::string> path) {
    answer(path ? Json(*path) : Json(nullptr));
  });
}

// Everything the page may ask of the shell itself: the main window's permission set, whole.
// Window and webview operations are queries only: the page cannot create, move, resize, show, hide
// or close windows, and it has no updater, process or confirmation-dialog operation.
//
// Most entries have no handler. The set is granted as it stands, so that a name in it is never
// refused as forbidden, but the launcher's page uses two of its operations only: the version
// (window.kavelo.version) and listening to events (window.kavelo.listen and its unlisten). A
// handler is written for those, and for the few a page could use without window work of ours
// (the identifier, emitting an event, the three dialogs, opening a link); the others answer
// "Command {} not found", which tells a page that the launcher lacks the operation rather than
// that it may not call it.
constexpr BuiltinOperation kOperations[] = {
    // application information
    {"app.version", app_version},  // used by the page
    {"app.shell_version", nullptr},
    {"app.identifier", app_identifier},
    {"app.bundle_type", nullptr},
    {"app.supports_multiple_windows", nullptr},
    {"app.add_listener", nullptr},
    {"app.remove_listener", nullptr},
    // events
    {"event.emit", event_emit},
    {"event.emit_to", nullptr},
    {"event.listen", event_listen},    // used by the page
    {"event.unlisten", event_listen},  // used by the page
    // paths
    {"path.basename", nullptr},
    {"path.dirname", nullptr},
    {"path.extname", nullptr},
    {"path.is_absolute", nullptr},
    {"path.join", nullptr},
    {"path.normalize", nullptr},
    {"path.resolve", nullptr},
    {"path.resolve_directory", nullptr},
    // windows: queries and the title bar's maximize toggle
    {"window.title", nullptr},
    {"window.theme", nullptr},
    {"window.scale_factor", nullptr},
    {"window.inner_position", nullptr},
    {"window.outer_position", nullptr},
    {"window.inner_size", nullptr},
    {"window.outer_size", nullptr},
    {"window.current_monitor", nullptr},
    {"window.primary_monitor", nullptr},
    {"window.available_monitors", nullptr},
    {"window.monitor_from_point", nullptr},
    {"window.cursor_position", nullptr},
    {"window.is_visible", nullptr},
    {"window.is_focused", nullptr},
    {"window.is_minimized", nullptr},
    {"window.is_maximized", nullptr},
    {"window.is_fullscreen", nullptr},
    {"window.is_decorated", nullptr},
    {"window.is_resizable", nullptr},
    {"window.is_closable", nullptr},
    {"window.is_minimizable", nullptr},
    {"window.is_maximizable", nullptr},
    {"window.is_enabled", nullptr},
    {"window.is_always_on_top", nullptr},
    {"window.list", nullptr},
    {"window.toggle_maximize_internal", nullptr},
    // webviews
    {"webview.list", nullptr},
    {"webview.position", nullptr},
    {"webview.size", nullptr},
    {"webview.toggle_devtools_internal", nullptr},
    // images
    {"image.new", nullptr},
    {"image.from_bytes", nullptr},
    {"image.from_path", nullptr},
    {"image.rgba", nullptr},
    {"image.size", nullptr},
    // menus
    {"menu.new", nullptr},
    {"menu.append", nullptr},
    {"menu.prepend", nullptr},
    {"menu.insert", nullptr},
    {"menu.remove", nullptr},
    {"menu.remove_at", nullptr},
    {"menu.items", nullptr},
    {"menu.get", nullptr},
    {"menu.text", nullptr},
    {"menu.set_text", nullptr},
    {"menu.is_enabled", nullptr},
    {"menu.set_enabled", nullptr},
    {"menu.set_accelerator", nullptr},
    {"menu.is_checked", nullptr},
    {"menu.set_checked", nullptr},
    {"menu.set_icon", nullptr},
    {"menu.popup", nullptr},
    // tray
    {"tray.find", nullptr},
    {"tray.remove", nullptr},
    {"tray.set_icon", nullptr},
    {"tray.set_menu", nullptr},
    {"tray.set_tooltip", nullptr},
    {"tray.set_title", nullptr},
    {"tray.set_visible", nullptr},
    // resources
    {"resources.close", nullptr},
    // dialogs: message, open and save (no confirmation or question dialogs)
    {"dialog.message", dialog_message},
    {"dialog.open", dialog_open},
    {"dialog.save", dialog_save},
    // shell-open
    {"shell.open", shell_open},
};

}  // namespace

// Exact, case-sensitive match. The result has three cases the caller must tell apart:
// "app.version" has a handler to run, "menu.new" is an entry whose handler is null, and a name
// outside the table gives nullptr. The pointer leads into a constant table and stays valid for the
// life of the program.
const BuiltinOperation* find_builtin(std::string_view operation) {
  auto it = std::ranges::find(kOperations, operation, &BuiltinOperation::name);
  return it == std::end(kOperations) ? nullptr : &*it;
}

// Entries with a null handler are included. The views refer to string literals, so they outlive
// the returned vector.
std::vector<std::string_view> builtin_allow_list() {
  std::vector<std::string_view> names;
  for (const auto& operation : kOperations) names.push_back(operation.name);
  return names;
}

// True also for an entry with a null handler, so it does not mean that the operation can run.
bool is_builtin_allowed(std::string_view operation) {
  return find_builtin(operation) != nullptr;
}

// The bridge also uses this text for calls from another window or origin, so `operation` may be a
// name without a dot.
std::string builtin_refusal_text(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace kavelo::host
