#pragma once

#include <sys/types.h>

#include <expected>
#include <span>

namespace tc_agent::command {

// Starts `argv` with descriptor i of the child being wanted[i], and nothing else of the
// application's open. The child gets the process group `group` (0: one of its own) and
// signals as a fresh program has them. posix_spawn rather than fork: the application is
// large and has other threads. Gives the child's id, or the error number.
std::expected<pid_t, int> spawn(std::span<const int> wanted, char* const* argv, char* const* envp, pid_t group);

// Waits for the child, however often a signal interrupts; gives its wait status.
int reap(pid_t child);

}  // namespace tc_agent::command
