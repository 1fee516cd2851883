#include "tc_agent/command/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "command/network.hpp"
#include "command/output.hpp"
#include "command/spawn.hpp"
#include "tc_agent/command/path_var.hpp"
#include "tc_agent/command/sandbox.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/home.hpp"
#include "landlock.hpp"

namespace tc_agent::command {
namespace {

using std::filesystem::path;
using Clock = std::chrono::steady_clock;

std::string& sandbox_program() {
    static std::string program = "/usr/bin/bwrap";
    return program;
}

std::atomic<bool>& scope_allowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

std::atomic<bool>& own_network_allowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

// Descriptors the sandbox is started with, beside the null device and the output pipes.
constexpr int status_fd = 3;
constexpr int args_fd = 4;
constexpr int info_fd = 5;
constexpr int block_fd = 6;

constexpr const char* helper_name = "tc_command_helper";
// What an install folder of ours holds beside the executable.
constexpr const char* install_marker = "mirelan-install.json";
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

std::optional<path> find_helper() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
#if defined(TC_COMMAND_HELPER) && defined(TC_BUILD_FOLDER)
    return helper_for(exe, TC_BUILD_FOLDER, TC_COMMAND_HELPER);
#else
    return helper_for(exe, {}, {});
#endif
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

// bubblewrap reads its options from a descriptor, so that the command's own /proc/1/cmdline
// does not list every masked file. A memory file rather than a pipe: the list may be longer
// than a pipe holds.
int options_file(const std::vector<std::string>& options) {
    int fd = ::memfd_create("sandbox-options", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::string text;
    for (const auto& option : options) {
        text += option;
        text += '\0';
    }
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            ::close(fd);
            return -1;
        }
        at += static_cast<std::size_t>(wrote);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Pipe {
public:
    bool open() { return ::pipe2(fds_, O_CLOEXEC) == 0; }
    // One that a write to a closed end fails on without a signal.
    bool open_socket() { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0; }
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

// Said once: a system that cannot give the network cannot give it to the next run either.
void say_once_without_network(const std::string& why) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) std::fprintf(stderr, "Commands run without outbound network: %s\n", why.c_str());
}

// A killed pasta takes the kernel tens of milliseconds to tear down; the run's answer need
// not wait for that.
void reap_later(pid_t child) {
    try {
        std::thread([child] { reap(child); }).detach();
    } catch (const std::system_error&) {
        reap(child);
    }
}

// What a sandbox that ended during its set-up wrote before it ended.
std::string said_before_dying(int fd) {
    std::string text;
    char chunk[1024];
    pollfd item{fd, POLLIN, 0};
    while (::poll(&item, 1, 1000) > 0) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0 || text.size() > 4096) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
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

// What one run is started from.
struct Start {
    const path& folder;
    const std::string& command;
    const Fence& fence;
    const path& scratch;
    const std::optional<path>& home;
    const path& helper;
    Walls walls;
    Clock::time_point start;
};

// One try at starting and watching the sandbox; `unready` tells a sandbox that ended before
// the command began.
Result<Ran> attempt(const Start& begun, std::uint64_t seconds, const std::atomic<bool>& cancel, bool& unready) {
    const auto& [folder, command, fence, scratch, home, helper, walls, start] = begun;
    // The command starts in the run folder it was given.
    Fence fenced = fence;
    fenced.folder = folder;
    auto scene = survey(fenced, scratch, home, helper);
    auto plan = sandbox_args(fenced, scratch, home, scene, walls, command);
    // Everything before "--" is bubblewrap's; its values are absolute paths or fixed words.
    auto split = std::find(plan.begin(), plan.end(), "--");
    std::vector<std::string> options(plan.begin(), split);
    if (walls.own_network)
        options.insert(options.end(), {"--info-fd", std::to_string(info_fd), "--block-fd", std::to_string(block_fd)});
    std::vector<std::string> args{sandbox_program(), "--args", std::to_string(args_fd)};
    args.insert(args.end(), split, plan.end());
    auto env = environment(home, scratch);
    auto argv = pointers(args);
    auto envp = pointers(env);

    Pipe out, err, status, info, block;
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int listed = options_file(options);
    bool piped = out.open() && err.open() && status.open() && (!walls.own_network || (info.open() && block.open_socket()));
    if (null < 0 || listed < 0 || !piped) {
        int error = errno;
        if (null >= 0) ::close(null);
        if (listed >= 0) ::close(listed);
        return std::unexpected(not_started(system_text(error)));
    }
    std::vector<int> wanted{null, out.write_end(), err.write_end(), status.write_end(), listed};
    if (walls.own_network) wanted.insert(wanted.end(), {info.write_end(), block.read_end()});
    auto started = spawn(wanted, argv.data(), envp.data(), 0);
    ::close(null);
    ::close(listed);
    out.close_write();
    err.close_write();
    status.close_write();
    info.close_write();
    block.close_read();
    if (!started) return std::unexpected(no_sandbox(system_text(started.error())));
    const pid_t child = *started;

    std::optional<pid_t> pasta;
    if (walls.own_network) {
        auto inside = sandbox_pid(info.read_end());
        if (!inside) {
            kill_group(child);
            reap(child);
            unready = true;
            return std::unexpected(no_sandbox(said_before_dying(err.read_end())));
        }
        // Without pasta the command still runs shut in its namespace, only without the internet.
        auto given = give_network(*inside, child);
        if (given) pasta = *given;
        else say_once_without_network(given.error());
        // The command may start now. A sandbox that is gone already says why on its error stream.
        if (::send(block.write_end(), "x", 1, MSG_NOSIGNAL) != 1) {
            kill_group(child);
            reap(child);
            if (pasta) reap(*pasta);
            unready = true;
            return std::unexpected(no_sandbox(said_before_dying(err.read_end())));
        }
        block.close_write();
    }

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
        if (pasta) reap(*pasta);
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
            if (pasta) reap(*pasta);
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
    if (pasta) reap_later(*pasta);
    line.drain();
    output->wait_for_readers(reader_grace);

    const Report& said = line.report();
    if (!ran.stopped && !ran.timed_out) {
        if (!said.ready) {
            unready = true;
            return std::unexpected(no_sandbox(output->take().first));
        }
        if (said.word == "error") return std::unexpected(not_started(system_text(said.number)));
        if (said.word == "exit") ran.code = said.number;
    }
    auto [text, cut] = output->take();
    ran.output = std::move(text);
    ran.cut = cut;
    ran.ms = ms_since(start);
    return ran;
}

}  // namespace

std::optional<path> helper_for(const path& executable, const path& build_folder, const path& built_helper) {
    const path folder = executable.parent_path();
    auto usable = [](const path& helper) { return ::access(helper.c_str(), X_OK) == 0; };
    if (path beside = folder / helper_name; usable(beside)) return beside;
    // An installed copy uses its own helper or none: a build folder may be gone, stale, or
    // writable by someone the installed copy does not trust.
    struct stat st {};
    if (::lstat((folder / install_marker).c_str(), &st) == 0) return std::nullopt;
    if (build_folder.empty() || built_helper.empty() || !usable(built_helper)) return std::nullopt;
    if (!paths::exact_starts_with(executable, build_folder)) return std::nullopt;
    return built_helper;
}

void set_sandbox_program_for_tests(std::string program) { sandbox_program() = std::move(program); }
void set_scope_for_tests(bool available) { scope_allowed() = available; }
void set_own_network_for_tests(bool available) { own_network_allowed() = available; }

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

    // Abstract sockets (the display, buses) have no place in the file system to hide: they
    // are shut by the scope or by a network of the run's own, and without either nothing runs.
    Walls walls{own_network_allowed().load(), scope_allowed().load() && landlock_scopes_available()};
    if (!walls.scope && !walls.own_network)
        return std::unexpected(no_sandbox("this system can keep commands from neither the display nor local services"));
    if (walls.own_network && ::access(pasta_program, X_OK) != 0)
        return std::unexpected(no_sandbox(std::string("pasta: ") + system_text(errno)));

    // A file masked in the plan may be gone by the time the sandbox mounts over it (a build
    // removing its own keys); the sandbox then ends before the command begins, and another
    // look at the folders gives a plan that fits. Folders that keep changing get a few.
    constexpr int tries = 3;
    Result<Ran> ran = std::unexpected(no_sandbox({}));
    for (int tried = 0; tried < tries; ++tried) {
        bool unready = false;
        ran = attempt({folder, command, fence, scratch, home, *helper, walls, start}, seconds, cancel, unready);
        if (ran || !unready || cancel.load()) break;
    }
    return ran;
}

}  // namespace tc_agent::command
