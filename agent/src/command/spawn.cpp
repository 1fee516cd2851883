/*
 * Starts child processes with an exact set of open descriptors and collects their exit. The parent
 * duplicates the wanted descriptors, the spawn actions put the duplicates in place inside the
 * child, and the parent then closes its own. The id that comes back is what reap takes.
 */
#include "command/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tc_agent::command {

std::expected<pid_t, int> spawn(std::span<const int> wanted, char* const* argv, char* const* envp, pid_t group) {
    // Moved out of the way first, so no source is already one of the targets.
    std::vector<int> moved;
    auto close_moved = [&moved] {
        for (int fd : moved) ::close(fd);
    };
    for (int fd : wanted) {
        // The copies start above every target number: with three wanted, targets are 0 to 2 and
        // copies begin at 13. Otherwise wanting {1, 0} would overwrite descriptor 0 before it was
        // read.
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(wanted.size()) + 10);
        if (copy < 0) {
            // Saved before the closes below, which may change errno.
            int error = errno;
            close_moved();
            return std::unexpected(error);
        }
        moved.push_back(copy);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    for (std::size_t i = 0; i < moved.size(); ++i)
        ::posix_spawn_file_actions_adddup2(&actions, moved[i], static_cast<int>(i));
    ::posix_spawn_file_actions_addclosefrom_np(&actions, static_cast<int>(moved.size()));
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setpgroup(&attr, group);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    // posix_spawn returns its error instead of setting errno, and takes argv[0] as a path without
    // searching PATH.
    int error = ::posix_spawn(&child, argv[0], &actions, &attr, argv, envp);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    close_moved();
    if (error != 0) return std::unexpected(error);
    return child;
}

int reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace tc_agent::command
