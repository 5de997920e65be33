#pragma once
// How many processors this process may run on: those of its affinity mask (a process started
// under `taskset`, or confined by a container, may use fewer than the machine has), at least 1.
namespace kavelo {

unsigned usable_processors();

}  // namespace kavelo
