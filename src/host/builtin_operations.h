#pragma once
// The shell's own operations that the main window's page may call, as "group.operation" names,
// in one table with their handlers. Any other built-in operation is refused; the host's commands
// (core/page_protocol.h) are outside this table. Windows other than the main one get no command
// bridge at all.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/shell.h"

namespace kavelo::host {

// One call of a built-in operation. `answer` is called exactly once, perhaps later (dialogs).
struct BuiltinCall {
  std::string_view operation;
  const Json& args;
  std::function<void(Result<Json>)> answer;
  shell::Shell& shell;
};

struct BuiltinOperation {
  std::string_view name;
  // nullptr: allowed, but not an operation this launcher has ("Command {} not found").
  void (*handler)(const BuiltinCall& call);
};

// The operation of this name, or nullptr when the page may not call it.
const BuiltinOperation* find_builtin(std::string_view operation);

// Every name the page may call, in table order.
std::vector<std::string_view> builtin_allow_list();
bool is_builtin_allowed(std::string_view operation);

// The refusal text for a built-in operation that is not allowed.
std::string builtin_refusal_text(std::string_view operation);

}  // namespace kavelo::host
