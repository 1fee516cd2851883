#include "tc_agent/command/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "command/output.hpp"
#include "tc_agent/command/path_var.hpp"
#include "tc_agent/command/sandbox.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/home.hpp"

namespace tc_agent::command {
namespace {

using std::filesystem::path;
using Clock = std::chrono::steady_clock;

std::string& sandbox_program() {
    static std::string program = "/usr/bin/bwrap";
    return program;
}

constexpr const char* helper_name = "tc_command_helper";
constexpr const char* could_not_start = "The command could not start: ";
constexpr const char* sandbox_missing =
    "The sandbox that keeps commands inside the folders you opened is not available on this computer, "
    "so the command was not run.";
constexpr auto watch_round = std::chrono::milliseconds(40);
constexpr auto reader_grace = std::chrono::milliseconds(2000);

std::string system_text(int error) { return std::generic_category().message(error); }

paths::Denied not_started(const std::string& error) { return paths::Denied::say(could_not_start + error); }

paths::Denied no_sandbox(std::string error) {
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ' || error.back() == '.')) error.pop_back();
    if (error.empty()) error = "the sandbox ended before the command began";
    return paths::Denied::say(could_not_start + error + ". " + sandbox_missing);
}

// Beside the application first, where an installed copy keeps it; then where this build put it.
std::optional<path> find_helper() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = exe.parent_path() / helper_name;
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
#ifdef TC_COMMAND_HELPER
    if (::access(TC_COMMAND_HELPER, X_OK) == 0) return path(TC_COMMAND_HELPER);
#endif
    return std::nullopt;
}

std::vector<std::string> environment(const std::optional<path>& home, const path& scratch) {
    std::vector<std::string> env{
        "PATH=" + path_var(home), "LANG=en_US.UTF-8", "SHELL=/bin/zsh", "CI=1", "NO_COLOR=1",
    };
    if (home) env.push_back("HOME=" + home->native());
    env.push_back("TMPDIR=" + scratch.native());
    env.push_back("TMPPREFIX=" + (scratch / "zsh").native());
    env.push_back("npm_config_cache=" + (scratch / "npm").native());
    env.push_back("npm_config_userconfig=/dev/null");
    env.push_back("XDG_CACHE_HOME=" + (scratch / "cache").native());
    env.push_back("PIP_CONFIG_FILE=/dev/null");
    env.push_back("GIT_TERMINAL_PROMPT=0");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& item : items) out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

class Pipe {
public:
    bool open() { return ::pipe2(fds_, O_CLOEXEC) == 0; }
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    int release_read() { return std::exchange(fds_[0], -1); }
    void close_read() {
        if (fds_[0] >= 0) ::close(std::exchange(fds_[0], -1));
    }
    void close_write() {
        if (fds_[1] >= 0) ::close(std::exchange(fds_[1], -1));
    }

private:
    int fds_[2] = {-1, -1};
};

// Starts the sandbox with the null device, both output pipes and the status pipe as
// descriptors 0 to 3 and nothing else of the application's open. posix_spawn rather than
// fork: the application is large and has other threads.
std::expected<pid_t, int> spawn(const int (&wanted)[4], char* const* argv, char* const* envp) {
    // Moved out of the way first, so no source is already one of the targets.
    int moved[4] = {-1, -1, -1, -1};
    auto close_moved = [&moved] {
        for (int fd : moved)
            if (fd >= 0) ::close(fd);
    };
    for (int i = 0; i < 4; ++i) {
        moved[i] = ::fcntl(wanted[i], F_DUPFD_CLOEXEC, 10);
        if (moved[i] < 0) {
            int error = errno;
            close_moved();
            return std::unexpected(error);
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    for (int i = 0; i < 4; ++i) ::posix_spawn_file_actions_adddup2(&actions, moved[i], i);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // Its own process group, so it and everything it starts are killed together; signals
    // as a fresh program has them, whatever the application ignores or blocks.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    int error = ::posix_spawn(&child, argv[0], &actions, &attr, argv, envp);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    close_moved();
    if (error != 0) return std::unexpected(error);
    return child;
}

// The run folder must be a folder the sandbox can start in; said before the sandbox is
// blamed for it.
int folder_problem(const path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return 0;
}

void kill_group(pid_t group) { ::kill(-group, SIGKILL); }

int reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The helper's lines: "ready", then how the shell ended.
struct Report {
    bool ready = false;
    std::optional<std::string> word;
    int number = 0;

    void parse(const std::string& text) {
        std::size_t at = 0;
        while (at < text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string::npos) break;
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line == "ready") {
                ready = true;
                continue;
            }
            auto space = line.find(' ');
            if (space == std::string::npos) continue;
            word = line.substr(0, space);
            number = std::atoi(line.c_str() + space + 1);
        }
    }
};

class StatusLine {
public:
    explicit StatusLine(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK); }

    // Reads what is there; true once the helper has said how the shell ended.
    bool drain() {
        char chunk[256];
        while (open_) {
            ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got > 0) {
                text_.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                open_ = false;
            } else if (errno == EAGAIN) {
                break;
            }
        }
        report_ = {};
        report_.parse(text_);
        return report_.word.has_value();
    }

    // Waits one watch round, woken early when the helper writes.
    void wait() const {
        pollfd item{fd_, POLLIN, 0};
        ::poll(open_ ? &item : nullptr, open_ ? 1 : 0, static_cast<int>(watch_round.count()));
    }

    const Report& report() const { return report_; }

private:
    int fd_;
    bool open_ = true;
    std::string text_;
    Report report_;
};

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

void set_sandbox_program_for_tests(std::string program) { sandbox_program() = std::move(program); }

Result<Ran> run(const path& folder, const std::string& command, const Fence& fence, const path& scratch_given,
                std::uint64_t seconds, const std::atomic<bool>& cancel) {
    std::error_code made;
    std::filesystem::create_directories(scratch_given, made);
    if (made) return std::unexpected(paths::Denied::say(made.message()));
    auto canonical_scratch = paths::canonical(scratch_given);
    if (!canonical_scratch) return std::unexpected(canonical_scratch.error());
    const path scratch = *canonical_scratch;
    const auto start = Clock::now();

    std::optional<path> home;
    if (auto known = util::home_folder()) home = path(*known);

    if (command.find('\0') != std::string::npos || folder.native().find('\0') != std::string::npos)
        return std::unexpected(not_started(system_text(EINVAL)));
    if (int problem = folder_problem(folder)) return std::unexpected(not_started(system_text(problem)));
    auto helper = find_helper();
    if (!helper) return std::unexpected(no_sandbox(std::string(helper_name) + ": " + system_text(ENOENT)));

    // The command starts in the run folder it was given.
    Fence fenced = fence;
    fenced.folder = folder;
    auto scene = survey(fenced, scratch, home, *helper);
    std::vector<std::string> args{sandbox_program()};
    auto plan = sandbox_args(fenced, scratch, home, scene, command);
    args.insert(args.end(), plan.begin(), plan.end());
    auto env = environment(home, scratch);
    auto argv = pointers(args);
    auto envp = pointers(env);

    Pipe out, err, status;
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || !out.open() || !err.open() || !status.open()) {
        int error = errno;
        if (null >= 0) ::close(null);
        return std::unexpected(not_started(system_text(error)));
    }
    const int wanted[4] = {null, out.write_end(), err.write_end(), status.write_end()};
    auto started = spawn(wanted, argv.data(), envp.data());
    ::close(null);
    out.close_write();
    err.close_write();
    status.close_write();
    if (!started) return std::unexpected(no_sandbox(system_text(started.error())));
    const pid_t child = *started;

    auto output = std::make_shared<Output>();
    int readers[2] = {out.release_read(), err.release_read()};
    try {
        for (int& fd : readers) {
            std::thread(read_into, fd, output).detach();
            fd = -1;
        }
    } catch (const std::system_error& error) {
        // The system would not give a thread: nothing may run unwatched.
        for (int fd : readers)
            if (fd >= 0) ::close(fd);
        kill_group(child);
        reap(child);
        return std::unexpected(not_started(error.code().message()));
    }

    StatusLine line(status.read_end());
    Ran ran;
    bool reaped = false;
    const auto limit = std::chrono::seconds(std::min<std::uint64_t>(seconds, 1'000'000'000));
    for (;;) {
        int raw = 0;
        pid_t ended = ::waitpid(child, &raw, WNOHANG);
        if (ended == child) {
            reaped = true;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            int error = errno;
            kill_group(child);
            return std::unexpected(paths::Denied::say(system_text(error)));
        }
        if (line.drain()) break;
        if (cancel.load()) {
            ran.stopped = true;
            break;
        }
        if (Clock::now() - start > limit) {
            ran.timed_out = true;
            break;
        }
        line.wait();
    }
    // Whatever the command left behind dies with the sandbox.
    kill_group(child);
    if (!reaped) reap(child);
    line.drain();
    output->wait_for_readers(reader_grace);

    const Report& said = line.report();
    if (!ran.stopped && !ran.timed_out) {
        if (!said.ready) return std::unexpected(no_sandbox(output->take().first));
        if (said.word == "error") return std::unexpected(not_started(system_text(said.number)));
        if (said.word == "exit") ran.code = said.number;
    }
    auto [text, cut] = output->take();
    ran.output = std::move(text);
    ran.cut = cut;
    ran.ms = ms_since(start);
    return ran;
}

}  // namespace tc_agent::command
