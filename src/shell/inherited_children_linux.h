#pragma once
// A restart replaces the program inside its own process (execv), so the processes the program
// before had started stay children of this one: the engine's helpers, which end once the exec has
// closed their channels, and module workers. Only this process can wait for them; unwaited, every
// one that ends stays in the process table as a zombie for as long as the launcher runs.
#include <sys/types.h>

#include <vector>

namespace kavelo::shell {

// This process's children, from the process table (those that ended unreaped included).
std::vector<pid_t> child_processes();

// Reaps each child this process already has as it ends (at once for one that has ended), through
// GLib's child watch. Called once at start, before the program starts children of its own, so the
// watch never competes with the waits of their owners.
void reap_inherited_children();

}  // namespace kavelo::shell
