// Runs inside the command sandbox as the first process below its init, starts the shell
// and tells the application, over descriptor 3, how the shell really ended. The sandbox's
// own exit status cannot tell "exit 137" from a kill by signal 9; this can.
//
// Where the kernel offers it, the shell and all it starts are also kept from abstract
// sockets (the display and session buses listen on them) and from signalling anything
// outside; the application asked for it and counts on it, so a kernel that offers the scope
// but will not enter it ends the run. The first argument "--without-scope" leaves it out,
// as a kernel without it would.
//
// Lines written to descriptor 3: "ready" once running, then one of "exit N",
// "signal N" or "error ERRNO" (the shell could not be started).

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "landlock.hpp"

namespace {

constexpr int status_fd = 3;

void say(const char* word, int number) {
    char line[64];
    int length = std::snprintf(line, sizeof line, "%s %d\n", word, number);
    if (length > 0) (void)!::write(status_fd, line, static_cast<size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || ::fcntl(status_fd, F_SETFD, FD_CLOEXEC) != 0) return 127;
    // Nothing the command starts may reach the status line through /proc.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // What the sandbox was set up with stays out of the command's reach.
    ::syscall(SYS_close_range, status_fd + 1, ~0U, 0);
    (void)!::write(status_fd, "ready\n", 6);
    bool scope = std::string_view(argv[1]) != "--without-scope";
    if (!scope) ++argv;
    if (argv[1] == nullptr) return 127;
    if (scope && tc_agent::command::landlock_scopes_available() && !tc_agent::command::enter_landlock_scope()) {
        say("error", EPERM);
        return 127;
    }

    int failed[2];
    if (::pipe2(failed, O_CLOEXEC) != 0) {
        say("error", errno);
        return 127;
    }
    pid_t shell = ::fork();
    if (shell < 0) {
        say("error", errno);
        return 127;
    }
    if (shell == 0) {
        ::execv(argv[1], argv + 1);
        int error = errno;
        (void)!::write(failed[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failed[1]);
    int error = 0;
    ssize_t got;
    do got = ::read(failed[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) {
        say("error", error);
        return 127;
    }

    int status = 0;
    pid_t ended;
    do ended = ::waitpid(shell, &status, 0);
    while (ended < 0 && errno == EINTR);
    if (ended != shell) return 127;
    if (WIFEXITED(status)) say("exit", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) say("signal", WTERMSIG(status));
    return 0;
}
