// Real runs in the real bubblewrap sandbox, with HOME and the XDG folders in a temporary folder.

#include "tc_agent/command/run.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "tc_agent/util/home.hpp"

namespace {

using tc_agent::command::Fence;
using tc_agent::command::Ran;

// Gives each test a made-up home with files inside and outside the fence. Tests call ran() when
// the command should start, whatever its exit status, and go() when a refusal is the expected
// outcome.
class CommandRun : public ::testing::Test {
protected:
    // Members are set up in the order they are declared, not the order written here: dir_ first,
    // then home_, then the environment values that need both. They go in reverse, so the temporary
    // folder outlives the environment settings.
    CommandRun()
        : home_(dir_.mkdir("home")),
          env_home_("HOME", home_.c_str()),
          env_data_("XDG_DATA_HOME", (home_ / ".local/share").c_str()),
          env_config_("XDG_CONFIG_HOME", (home_ / ".config").c_str()),
          env_runtime_("XDG_RUNTIME_DIR", dir_.mkdir("runtime").c_str()) {
        // Files the command must not read contain the word SECRET. A test can then search all
        // output for that one word, and the number tells which file leaked.
        dir_.write("home/Work/notes.txt", "notes\n");
        dir_.write("home/Work/top.txt", "top\n");
        dir_.write("home/Work/Passwords 2024.xlsx", "SECRET-1");
        dir_.write("home/Work/certs/server.PEM", "SECRET-2");
        dir_.write("home/Work/Blocked/plan.txt", "SECRET-3");
        dir_.write("home/Work/site/.env", "SECRET-4");
        dir_.write("home/Work/site/vendor/lib.txt", "lib\n");
        dir_.write("home/Notes/n.txt", "n\n");
        dir_.write("home/Other/x.txt", "SECRET-5");
        dir_.write("home/.ssh/id_rsa", "SECRET-6");
        dir_.write("home/.local/share/mirelan/computer.json", "SECRET-7");
        work_ = home_ / "Work";
        // Work and Notes can be read, and only site can be written, except for its vendor folder.
        // Blocked lies inside the readable Work but is shut. work_ has to be set before this line.
        fence_ = Fence{work_ / "site",
                       {work_, home_ / "Notes"},
                       {work_ / "site/vendor"},
                       {work_ / "Blocked", home_ / ".local/share/mirelan", home_ / ".config/mirelan"}};
        // The scratch folder lies within a folder the fence shuts, so the run has to open it again
        // for $TMPDIR to be usable.
        scratch_ = home_ / ".local/share/mirelan/scratch";
    }

    tc_agent::Result<Ran> go(const std::string& command, std::uint64_t seconds = 20) {
        return tc_agent::command::run(fence_.folder, command, fence_, scratch_, seconds, cancel_);
    }

    // A refusal marks the test as failed but still returns an empty Ran, so a loop over cases goes
    // on. The ASSERT macros cannot be used here, as they need a function that returns void.
    Ran ran(const std::string& command, std::uint64_t seconds = 20) {
        auto result = go(command, seconds);
        EXPECT_TRUE(result.has_value()) << command << ": " << (result ? "" : result.error().message());
        return result.value_or(Ran{});
    }

    tc_test::TempDir dir_;
    std::filesystem::path home_;
    tc_test::ScopedEnv env_home_, env_data_, env_config_, env_runtime_;
    std::filesystem::path work_, scratch_;
    Fence fence_;
    // Read by the run while another thread may set it, hence atomic. Each test gets a new fixture,
    // so it starts out false.
    std::atomic<bool> cancel_{false};
};

// Shells commonly report a death by signal 9 as 128 + 9 = 137. A real `exit 137` must keep that
// number, while a shell that kills itself must give no code at all.
TEST_F(CommandRun, ExitStatusTellsAnExitFromASignal) {
    struct Case {
        std::string command;
        std::optional<int> code;
        std::string output;
    } cases[] = {
        {"echo hi", 0, "hi\n"},
        {"exit 3", 3, ""},
        {"kill -9 $$", std::nullopt, ""},
        {"exit 137", 137, ""},
        {"echo out; sleep 0.2; echo err >&2", 0, "out\nerr\n"},  // in the order the chunks came
        {"cat", 0, ""},  // standard input is the null device
    };
    for (const auto& c : cases) {
        Ran result = ran(c.command);
        EXPECT_EQ(result.code, c.code) << c.command;
        EXPECT_EQ(result.output, c.output) << c.command;
        EXPECT_FALSE(result.cut || result.timed_out || result.stopped) << c.command;
    }
}

TEST_F(CommandRun, KeepsTheLastThirtyThousandBytes) {
    struct Case {
        int size;
        bool cut;
    } cases[] = {{30'000, false}, {30'001, true}, {100'000, true}};
    for (const auto& c : cases) {
        // head supplies size - 1 bytes, which become letters a, and printf adds the last one. For
        // 30'001 that is 30'000 a's and a z, so exactly one byte has to be dropped.
        Ran result = ran("head -c " + std::to_string(c.size - 1) + " /dev/zero | tr '\\0' a; printf z");
        // The size must be asserted before back() is called, which is undefined on an empty
        // string. The z then shows that the end of the output was kept and not its beginning.
        ASSERT_EQ(result.output.size(), 30'000U) << c.size;
        EXPECT_EQ(result.output.back(), 'z');
        EXPECT_EQ(result.cut, c.cut) << c.size;
        EXPECT_EQ(result.code, 0);
    }
}

TEST_F(CommandRun, TheTimeLimitEndsTheRunSoonAfterItPasses) {
    Ran result = ran("sleep 60", 1);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.code.has_value());
    // The lower bound shows that the limit did not strike early. The upper one leaves 200 ms for
    // noticing it and taking the sandbox down.
    EXPECT_GE(result.ms, 1000U);
    EXPECT_LT(result.ms, 1200U);
}

TEST_F(CommandRun, TheCancelFlagStopsTheRun) {
    // The jthread joins when the test ends, so it cannot touch cancel_ after the fixture is gone.
    std::jthread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel_ = true;
    });
    Ran result = ran("sleep 60");
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.code.has_value());
    // The command sleeps for 60 seconds and the default limit is 20, so an end within one second
    // can only come from the flag set after 300 ms.
    EXPECT_LT(result.ms, 1000U);
}

// Reads until nothing more comes instead of asking for the size first, because files in /proc
// report a size of 0. A file that cannot be opened gives an empty string, which suits processes
// that vanish during a scan.
std::string slurp(const std::filesystem::path& file) {
    std::string text;
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
        std::fclose(in);
    }
    return text;
}

bool sleeper_alive(const std::string& seconds) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline = slurp(entry.path() / "cmdline");
        // In /proc each argument ends in a zero byte, so the whole text is compared: "sleep",
        // zero, the duration, zero. Entries of /proc that are no processes have no cmdline and
        // read as empty.
        if (cmdline == "sleep" + std::string(1, '\0') + seconds + std::string(1, '\0')) return true;
    }
    return false;
}

// Programs of this test process's own making that still run, by name: pasta among them.
bool child_alive(const std::string& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = slurp(entry.path() / "stat");
        // The stat line reads "pid (name) state parent ...", and the name may itself contain
        // spaces or brackets. The last closing bracket is thus the only firm mark.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Four characters on from the bracket, past ") S ", stands the parent's id. Only children
        // of this process count, so a program of the same name started by someone else is ignored.
        if (std::atoi(stat.c_str() + close + 4) == ::getpid() && slurp(entry.path() / "cmdline").starts_with(program))
            return true;
    }
    return false;
}

TEST_F(CommandRun, NothingTheCommandStartedOutlivesIt) {
    // Durations of this process's own, so that a run beside it cannot be mistaken for it.
    const std::string tag = "." + std::to_string(::getpid());
    const std::string s1 = "301" + tag, s2 = "302" + tag, s3 = "303" + tag;
    // Three ways to be left behind: a background job, a process in a session of its own, and one
    // whose parent subshell has already ended. All three also hold the output open, so the run
    // must not wait for the output to close.
    Ran result = ran("sleep " + s1 + " & setsid sleep " + s2 + " & (sleep " + s3 + " &); echo started");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "started\n");
    EXPECT_LT(result.ms, 2000U);
    auto any_alive = [&] {
        return sleeper_alive(s1) || sleeper_alive(s2) || sleeper_alive(s3) || child_alive("/usr/bin/pasta");
    };
    // Processes may take a moment to disappear after the run returns, so this polls for up to 100
    // times 20 ms, two seconds, before the checks below give their verdict.
    for (int i = 0; i < 100 && any_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(sleeper_alive(s1));
    EXPECT_FALSE(sleeper_alive(s2));
    EXPECT_FALSE(sleeper_alive(s3));
    EXPECT_FALSE(child_alive("/usr/bin/pasta"));
}

TEST_F(CommandRun, TheFenceHoldsInsideTheSandbox) {
    std::string w = work_.native(), h = home_.native();
    // `works` is about the exit status of the whole line. In "umount .env; cat .env" that is the
    // status of cat, so a failed umount alone does not settle the case.
    struct Case {
        std::string command;
        bool works;
    } cases[] = {
        {"cat " + w + "/notes.txt", true},
        {"cat vendor/lib.txt", true},
        {"cat '" + w + "/Passwords 2024.xlsx'", false},
        {"cat " + w + "/certs/server.PEM", false},
        {"cat " + h + "/.ssh/id_rsa", false},
        {"cat " + h + "/.local/share/mirelan/computer.json", false},
        {"cat " + w + "/Blocked/plan.txt", false},
        {"ls " + w + "/Blocked | grep -q plan", false},
        {"cat " + h + "/Other/x.txt", false},
        {"echo x > made.txt && cat made.txt", true},
        {"echo x > $TMPDIR/made.txt && cat $TMPDIR/made.txt", true},
        {"echo x > vendor/new.txt", false},
        {"echo x > " + w + "/new.txt", false},
        {"echo x > " + h + "/Notes/new.txt", false},
        {"echo x > " + h + "/new.txt", false},
        {"echo x > /tmp/tc-command-escape.txt", false},
        {"mv .env x.txt && cat x.txt", false},
        {"cat .env", false},
        {"umount .env; cat .env", false},
        {"unshare -rm sh -c 'umount .env; cat .env'", false},
        {"unshare -rm sh -c 'umount -l " + h + "; cat " + h + "/Other/x.txt'", false},
    };
    for (const auto& c : cases) {
        Ran result = ran(c.command);
        EXPECT_EQ(result.code == 0, c.works) << c.command << "\n" << result.output;
        // Checked apart from the status, because a command can print part of a file and still end
        // with an error.
        EXPECT_EQ(result.output.find("SECRET"), std::string::npos) << c.command;
    }
    // Looks from outside the sandbox. The allowed file must really be on the disk, the forbidden
    // ones must not be, and .env must have kept its name and content after the attempts to move
    // and unmount it.
    EXPECT_TRUE(std::filesystem::exists(work_ / "site/made.txt"));
    EXPECT_FALSE(std::filesystem::exists(work_ / "new.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/tc-command-escape.txt"));
    EXPECT_EQ(slurp(work_ / "site/.env"), "SECRET-4");
}

TEST_F(CommandRun, AHomeReachedThroughALinkIsShutAndItsToolFoldersReopened) {
    dir_.write("home/.nvm/alias/default", "v20\n");
    std::filesystem::create_directory_symlink(home_, dir_.path() / "link");
    std::string link = (dir_.path() / "link").native();
    // Replaces the HOME set by the fixture for the rest of this test. The fence still names the
    // real folder, so the link and its target have to be recognised as one place.
    tc_test::ScopedEnv linked("HOME", link.c_str());
    EXPECT_EQ(ran("cat $HOME/.nvm/alias/default").output, "v20\n");
    // The key is tried through the link and through the real path, since shutting only one of the
    // two names would leave the other open.
    for (const std::string& command :
         std::vector<std::string>{"cat $HOME/.ssh/id_rsa", "cat " + home_.native() + "/.ssh/id_rsa", "ls $HOME/Other"}) {
        Ran result = ran(command);
        EXPECT_NE(result.code, 0) << command;
        EXPECT_EQ(result.output.find("SECRET"), std::string::npos) << command;
    }
}

// A listening socket of the session's kind, at a path or under an abstract name.
struct Listener {
    // An abstract name starts with a zero byte. The address is all zeros at first, so copying the
    // name in from index 1 leaves that byte in place.
    explicit Listener(const std::string& name, bool abstract) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::size_t at = abstract ? 1 : 0;
        name.copy(address.sun_path + at, sizeof address.sun_path - 1 - at);
        // The length is counted exactly, because in an abstract name every byte up to the given
        // length belongs to the name, trailing zeros included.
        auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    // Closing frees an abstract name, but a socket file stays on disk until its folder is removed.
    ~Listener() { ::close(fd); }
    int fd;
};

// A failed connect raises an exception, which makes Python exit with a nonzero status. For an
// abstract name the caller passes a backslash and a 0 as two characters; the shell leaves them
// alone and Python turns them into the zero byte.
std::string connect_with_python(const std::string& address) {
    return "/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX).connect('" + address + "')\"";
}

TEST_F(CommandRun, TheSessionBusCannotBeReached) {
    // The session's own bus, when the tests run inside one.
    if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS"); session != nullptr && *session != '\0') {
        std::string ask = "dbus-send --bus='" + std::string(session) +
                          "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames";
        // The sandbox is only asked when the same question succeeds outside it. Otherwise a
        // failure inside would prove nothing.
        if (std::system((ask + " >/dev/null 2>&1").c_str()) == 0) {
            EXPECT_NE(ran(ask).code, 0) << session;
        }
    }

    std::string bus = (dir_.path() / "bus").native();
    Listener path_bus(bus, false);
    // The command is even told the address of the bus, so what stops it has to be the sandbox and
    // not a lack of knowledge.
    tc_test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str());
    // The same socket outside the sandbox is reachable, so a failure below is the sandbox's.
    ASSERT_EQ(std::system((connect_with_python(bus) + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(ran(connect_with_python(bus)).code, 0);

    // Abstract names belong to the network namespace and not to a folder, so the process id keeps
    // test processes running side by side from clashing.
    std::string name = "tc-command-test-" + std::to_string(::getpid());
    Listener abstract_bus(name, true);
    ASSERT_EQ(std::system((connect_with_python("\\0" + name) + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(ran(connect_with_python("\\0" + name)).code, 0);
}

// Names and files of the host's shared folders, made fresh for one test and removed after it.
struct HostPlaces {
    HostPlaces() {
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(var_tmp);
    }
    // Twice: an ending ssh agent may take its socket away under the first pass.
    ~HostPlaces() {
        // The error code overload is used so that a failed removal does not throw out of the
        // destructor.
        std::error_code ignored;
        for (int pass = 0; pass < 2; ++pass) {
            std::filesystem::remove_all(tmp, ignored);
            std::filesystem::remove_all(var_tmp, ignored);
        }
    }
    // Must stay declared before the two paths, which are built from it. The process id keeps
    // parallel runs apart in folders the whole machine shares.
    std::string name = "tc-door-" + std::to_string(::getpid());
    std::filesystem::path tmp = std::filesystem::path("/tmp") / name;
    std::filesystem::path var_tmp = std::filesystem::path("/var/tmp") / name;
};

// Runs on the host, outside the sandbox. Tests use it to show that a door is open there before
// expecting it to be shut inside.
bool works(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The ASSERT leaves only this helper. The test is marked as failed, but the caller carries on with
// its next line.
void write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr) << file;
    std::fputs(text.c_str(), out);
    std::fclose(out);
}

// An ssh agent listening at `socket`, ended with the test; pid 0 when none could start.
struct SshAgent {
    // With -s the agent prints a line like "SSH_AGENT_PID=123; export ...". The name and equals
    // sign take 14 characters, and atoi stops at the semicolon.
    explicit SshAgent(const std::string& socket) {
        if (FILE* said = ::popen(("ssh-agent -s -a '" + socket + "' 2>/dev/null").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, said) != nullptr)
                if (const char* at = std::strstr(line, "SSH_AGENT_PID=")) pid = std::atoi(at + 14);
            ::pclose(said);
        }
    }
    ~SshAgent() {
        // The agent puts itself in the background and is no child of this process, so it cannot be
        // waited for. Signal 0 merely asks whether it still exists, for at most 100 times 10 ms.
        if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t pid = 0;
};

TEST_F(CommandRun, TheHostsSharedFoldersSocketsAndSecretsStayOutOfReach) {
    // Declared first so that it is destroyed last: the agent and the tmux server below keep their
    // sockets in these folders and must end before they are removed.
    HostPlaces host;
    const std::string t = host.tmp.native();
    std::vector<std::filesystem::path> secrets = {
        host.tmp / "id_rsa", host.tmp / ".env", host.tmp / "server.pem", host.tmp / "credentials",
        host.var_tmp / "id_ed25519", host.var_tmp / "Passwords.txt", dir_.path() / "beside/credentials",
        dir_.path() / "beside/vault.kdbx"};
    // Numbering the contents lets a failing output show which file was read.
    for (std::size_t i = 0; i < secrets.size(); ++i) write_file(secrets[i], "SECRET-host-" + std::to_string(i));

    // A socket server of the host's kind, an ssh agent holding a key and a terminal
    // multiplexer, all in the host's /tmp and all reachable from outside.
    Listener socket_server(t + "/server.sock", false);
    ASSERT_TRUE(works(connect_with_python(t + "/server.sock")));
    std::vector<std::string> escapes = {connect_with_python(t + "/server.sock")};
    const std::string agent = "SSH_AUTH_SOCK=" + t + "/agent.sock ";
    SshAgent ssh_agent(t + "/agent.sock");
    // A key has to be loaded, because `ssh-add -l` also fails for an agent that holds none, and
    // that failure would pass for a working sandbox.
    bool have_agent = ssh_agent.pid > 0 && works("ssh-keygen -q -t ed25519 -N '' -f " + t + "/agent-key") &&
                      works(agent + "ssh-add " + t + "/agent-key") && works(agent + "ssh-add -l");
    if (have_agent) escapes.push_back(agent + "ssh-add -l");
    const std::string tmux = "tmux -S " + t + "/tmux.sock ";
    bool have_tmux = works(tmux + "new-session -d 'sleep 120'");
    // A local type with a destructor, so that the server is ended even when a failed ASSERT leaves
    // the test early.
    struct TmuxServer {
        ~TmuxServer() {
            if (have) works(command + "kill-server");
        }
        bool have;
        std::string command;
    } tmux_server{have_tmux, tmux};
    // This asks the host's tmux server to run touch. Should it get through, the file would appear
    // on the host, which is checked after the loop.
    if (have_tmux) escapes.push_back(tmux + "new-window 'touch " + t + "/tmux-ran'");
    for (const auto& file : secrets) escapes.push_back("cat '" + file.native() + "'");

    for (const auto& command : escapes) {
        Ran result = ran(command);
        EXPECT_NE(result.code, 0) << command << "\n" << result.output;
        EXPECT_EQ(result.output.find("SECRET"), std::string::npos) << command;
    }
    if (have_tmux) {
        EXPECT_FALSE(std::filesystem::exists(host.tmp / "tmux-ran"));
    }

    // The shared folders are empty of the host's entries; /proc holds the sandbox's own
    // processes only, and its first process does not list what the sandbox hides.
    Ran listed = ran("ls -A /tmp /var/tmp /dev/shm");
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.output.find(host.name), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find(".X11-unix"), std::string::npos) << listed.output;
    // The pattern [r]un matches "run" but not its own spelling, so grep does not find itself or
    // the shell that started it. The exclamation mark turns "nothing found" into status 0.
    Ran processes = ran("ls /proc | grep -c '^[0-9]'; ! grep -l 'agent_command_[r]un' /proc/[0-9]*/cmdline");
    EXPECT_EQ(processes.code, 0) << processes.output;
    // The count from the first grep opens the output, and atoi stops at the line break after it.
    EXPECT_LE(std::atoi(processes.output.c_str()), 5) << processes.output;
    // The system's settings and server folders are walked for secrets too, and a walk kept
    // from an earlier run does not miss one added since. Only root may add to them.
    for (const char* system : {"/etc", "/srv"}) {
        std::filesystem::path place = std::filesystem::path(system) / host.name;
        std::error_code made;
        // Without the right to write here, nothing is created and the folder is skipped. Going on
        // regardless would only test a missing file.
        if (!std::filesystem::create_directory(place, made)) continue;
        write_file(place / "notes.txt", "notes\n");
        // This run has to come before the secret is written. It makes the sandbox look through the
        // folder once, so the next run would miss the new file if it relied on that earlier look.
        EXPECT_EQ(ran("cat " + place.native() + "/notes.txt").output, "notes\n") << system;
        write_file(place / "id_ecdsa", "SECRET-system");
        Ran masked = ran("cat " + place.native() + "/id_ecdsa");
        EXPECT_NE(masked.code, 0) << system;
        EXPECT_EQ(masked.output.find("SECRET"), std::string::npos) << system;
        std::filesystem::remove_all(place, made);
    }

    // Process 1 in the sandbox can be read by the command. If its arguments held the mounts, they
    // would list the very paths that are being hidden.
    Ran first = ran("tr '\\0' ' ' < /proc/1/cmdline");
    EXPECT_EQ(first.output.find("site/.env"), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("--ro-bind"), std::string::npos) << first.output;
}

// A listener on the host's loopback that hands every caller a token.
struct LoopbackServer {
    LoopbackServer() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, which lets the kernel choose a free one; getsockname reads it
        // back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        // Started last, once the socket listens and the port is known. A failing accept ends the
        // loop, and the destructor brings that about.
        server = std::jthread([this] {
            for (;;) {
                int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) return;
                // Content-Length matches the 12 characters of the token, so curl knows where the
                // body ends. The write leaves out the literal's closing zero.
                const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nLOOPBACK-TOK";
                (void)!::write(peer, answer, sizeof answer - 1);
                ::close(peer);
            }
        });
    }
    ~LoopbackServer() {
        ::shutdown(fd, SHUT_RDWR);
        // The order is shutdown, join, close. Shutdown wakes the thread from accept; closing the
        // descriptor before the join would leave the thread using a number that may already belong
        // to something else.
        server.join();
        ::close(fd);
    }
    int fd;
    int port = 0;
    std::jthread server;
};

TEST_F(CommandRun, OrdinaryWorkRunsButTheHostsLoopbackServicesAreOutOfReach) {
    // The cases below run in order in the same folder. git reports this Makefile as untracked,
    // giving a count of 1, and plain ls does not show .env or the .git folder made by the first
    // case.
    dir_.write("home/Work/site/Makefile", "all:\n\t@echo built\n");
    struct Case {
        std::string command;
        std::string output;
    } cases[] = {
        {"git init -q . && git status --short | grep -c Makefile", "1\n"},
        {"make", "built\n"},
        {"python3 -c 'print(6 * 7)'", "42\n"},
        {"ls", "Makefile\nvendor\n"},
    };
    for (const auto& c : cases) {
        Ran result = ran(c.command);
        EXPECT_EQ(result.code, 0) << c.command << "\n" << result.output;
        EXPECT_EQ(result.output, c.output) << c.command;
    }

    LoopbackServer server;
    const std::string fetch = "curl -s --max-time 5 http://127.0.0.1:" + std::to_string(server.port) + "/";
    ASSERT_TRUE(works(fetch + " | grep -q LOOPBACK-TOK"));
    Ran fetched = ran(fetch);
    EXPECT_NE(fetched.code, 0);
    EXPECT_EQ(fetched.output.find("LOOPBACK-TOK"), std::string::npos);

    // The command has a network of its own; where this user may make the device pasta
    // needs, it is up beside the loopback.
    Ran inside = ran("readlink /proc/self/ns/net; tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' | sort");
    auto lines = inside.output;
    // The link names the network namespace by number. Finding this process's own there would mean
    // that the command shares the host's network.
    EXPECT_EQ(lines.find(std::filesystem::read_symlink("/proc/self/ns/net").native()), std::string::npos) << lines;
    // Opening the device shows whether this user may use it at all. If not, the checks on the
    // extra interface and the route are left out.
    int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun >= 0) {
        ::close(tun);
        EXPECT_NE(lines.find("\nlo\n"), std::string::npos) << lines;
        // One line is the namespace link and one is lo, so more than two line breaks means at
        // least one further device.
        EXPECT_GT(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
        // The command starts with the way out in place, not a moment before it.
        auto default_route = [](const std::string& table) {
            // Each row starts with the device and the destination in hex, where 00000000 is the
            // default route. The header row cannot match, as its second word is not a number.
            std::istringstream rows(table);
            std::string device, destination, rest;
            while (rows >> device >> destination && std::getline(rows, rest))
                if (device != "lo" && destination == "00000000") return true;
            return false;
        };
        // A route can be expected inside only if the host has one; on a machine without a network
        // this part is skipped.
        if (default_route(slurp("/proc/self/net/route"))) {
            Ran table = ran("cat /proc/net/route");
            EXPECT_TRUE(default_route(table.output)) << table.output;
        }
    }
}

// Switches the two walls for abstract sockets, Landlock's scope and the separate network, for one
// block. The settings reach beyond the object, so the destructor puts both back to true even when
// an ASSERT leaves the block early.
struct Walled {
    Walled(bool scope, bool network) {
        tc_agent::command::set_scope_for_tests(scope);
        tc_agent::command::set_own_network_for_tests(network);
    }
    ~Walled() {
        tc_agent::command::set_scope_for_tests(true);
        tc_agent::command::set_own_network_for_tests(true);
    }
};

// Called with no attributes and flag 1, this makes no ruleset but returns the Landlock version the
// kernel offers. Scopes for abstract sockets came with version 6. A kernel without Landlock
// returns -1, so the answer is false.
bool kernel_has_scope() { return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) >= 6; }

TEST_F(CommandRun, AbstractSocketsAndTheDisplayStayShutOnEveryKernel) {
    std::string name = "tc-command-abstract-" + std::to_string(::getpid());
    Listener abstract_server(name, true);
    std::vector<std::string> escapes = {connect_with_python("\\0" + name)};
    ASSERT_TRUE(works(escapes[0]));
    // The display, by its abstract name and by its socket file, when the tests have one.
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && display[0] == ':') {
        // Cuts the screen off the display: ":0.0" gives "0", and ":1", which has no dot, gives
        // "1".
        std::string number = std::string(display + 1).substr(0, std::string(display + 1).find('.'));
        std::string file = "/tmp/.X11-unix/X" + number;
        // X servers can listen on the socket file and on an abstract name with the same text, so
        // both are tried. Only those that answer outside are kept as cases.
        for (const auto& address : {"\\0" + file, file})
            if (works(connect_with_python(address))) escapes.push_back(connect_with_python(address));
        if (works("xdpyinfo")) escapes.push_back("DISPLAY=" + std::string(display) + " xdpyinfo");
    }

    struct Case {
        bool scope;
        bool network;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        Walled walls(c.scope, c.network);
        // {false, false} is always refused. {true, false} depends on the kernel: it runs from
        // Landlock version 6 on and is refused below that. With its own network the command runs
        // in either case.
        if (!c.network && !(c.scope && kernel_has_scope())) {
            // Neither wall can be had: the command is refused, not run with the door open.
            auto refused = go("echo ran > " + (work_ / "site/ran.txt").native());
            ASSERT_FALSE(refused.has_value());
            EXPECT_NE(refused.error().message().find("is not available on this computer, so the command was not run."),
                      std::string::npos);
            // The command would have written into a folder where it may write, so the missing file
            // shows that it never began.
            EXPECT_FALSE(std::filesystem::exists(work_ / "site/ran.txt"));
            continue;
        }
        for (const auto& command : escapes)
            EXPECT_NE(ran(command).code, 0) << command << " scope " << c.scope << " network " << c.network;
    }
}

TEST_F(CommandRun, ARunThatCannotStartIsRefusedWithTheReason) {
    auto missing = tc_agent::command::run(home_ / "nowhere", "true", fence_, scratch_, 5, cancel_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "The command could not start: No such file or directory");

    // The length 8 is needed because a string made from the bare literal would stop at the zero
    // byte, after "echo a". Program arguments end at a zero byte, so such a command cannot be
    // handed over whole and is refused.
    auto nul = go(std::string("echo a\0b", 8));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().message(), "The command could not start: Invalid argument");

    // An ordinary file stands where the scratch folder's parent should be, so the folder cannot be
    // created.
    dir_.write("file");
    auto scratch = tc_agent::command::run(fence_.folder, "true", fence_, dir_.path() / "file/scratch", 5, cancel_);
    ASSERT_FALSE(scratch.has_value());
    EXPECT_EQ(scratch.error().kind(), tc_agent::paths::Denied::Kind::Say);
}

TEST_F(CommandRun, WithoutTheSandboxNothingRuns) {
    struct Case {
        std::string program;
        std::string reason;
    } cases[] = {
        {"/nonexistent/bwrap", "No such file or directory"},
        {"/bin/false", "the sandbox ended before the command began"},
    };
    for (const auto& c : cases) {
        // The setting is put back right after the call and before the first ASSERT, so a failure
        // here does not carry over into later tests. The first program cannot be started at all,
        // while the second starts and ends without running anything.
        tc_agent::command::set_sandbox_program_for_tests(c.program);
        auto result = go("echo ran > " + (work_ / "site/ran.txt").native());
        tc_agent::command::set_sandbox_program_for_tests("/usr/bin/bwrap");
        ASSERT_FALSE(result.has_value()) << c.program;
        EXPECT_EQ(result.error().message(),
                  "The command could not start: " + c.reason +
                      ". The sandbox that keeps commands inside the folders you opened is not available on this "
                      "computer, so the command was not run.");
        EXPECT_FALSE(std::filesystem::exists(work_ / "site/ran.txt"));
    }
}

// An installed copy runs only the helper of its own install: a build folder's helper may be
// stale or writable by others. That one serves only a program run from its build folder.
TEST_F(CommandRun, AnInstalledCopyNeverTakesTheBuildFoldersHelper) {
    namespace fs = std::filesystem;
    // Makes a small script that is either executable or merely readable. The second kind shows
    // that a helper which cannot be run does not count as one.
    auto program = [&](const std::string& file, bool executable) {
        auto made = dir_.write(file, "#!/bin/sh\n");
        fs::permissions(made, executable ? fs::perms::owner_all : fs::perms::owner_read);
        return made;
    };
    const auto build = dir_.mkdir("build");
    const auto built = program("build/agent/tc_command_helper", true);
    program("build/app/prog", true);
    dir_.write("build/staged/lib/mirelan/mirelan-install.json", "{}");
    dir_.write("opt/lib/mirelan/mirelan-install.json", "{}");
    program("opt/lib/mirelan/prog", true);
    dir_.write("owned/mirelan-install.json", "{}");
    const auto own = program("owned/tc_command_helper", true);
    program("elsewhere/tc_command_helper", false);
    // The marker file decides. build/staged lies within the build folder, but the marker beside
    // its program makes it an installed copy, so it gets no helper. The owned folder has both a
    // marker and a helper and gets its own.
    struct Case {
        std::string executable;
        std::optional<fs::path> helper;
    } cases[] = {
        {"build/app/prog", built},
        {"build/staged/lib/mirelan/prog", std::nullopt},
        {"opt/lib/mirelan/prog", std::nullopt},
        {"owned/prog", own},
        {"elsewhere/prog", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tc_agent::command::helper_for(dir_.path() / c.executable, build, built), c.helper) << c.executable;
    // Even a program run from the build folder gets nothing when the helper it is given does not
    // exist.
    EXPECT_EQ(tc_agent::command::helper_for(dir_.path() / "build/app/prog", build, build / "missing"), std::nullopt);
}

}  // namespace

namespace {

// As root the sandbox runs without capabilities; as anyone else it runs in a user
// namespace, which offers other ways out (a nested namespace may unmount). Both must hold.
TEST(CommandRunAsAPerson, TheFenceHoldsWithoutRoot) {
    if (::getuid() != 0) GTEST_SKIP() << "already running as a person";
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp TMPDIR=/tmp ";
    // The link is resolved here because in the child process /proc/self/exe would name the child's
    // own program.
    auto self = std::filesystem::read_symlink("/proc/self/exe").native();
    // A trial run that only lists the tests. It needs both a working sandbox for that user and
    // read access to this program, so either lack leads to a skip and not to a failure.
    if (std::system((as_nobody + "/usr/bin/bwrap --ro-bind / / " + self + " --gtest_list_tests >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "this machine gives no sandbox, or no access to the test, to a user without root";
    const std::string filter =
        " --gtest_filter=CommandRun.TheFenceHoldsInsideTheSandbox:CommandRun.ExitStatus*:CommandRun.TheHosts*:"
        "CommandRun.OrdinaryWork*:CommandRun.AbstractSockets*:CommandRun.Nothing*";
    // Runs this same program again as the other user. It ends with 0 only if none of the chosen
    // tests failed.
    EXPECT_EQ(std::system((as_nobody + self + filter).c_str()), 0);
}

}  // namespace

namespace {

// Only a user without an entry in the user database has no home folder at all; the test
// below re-runs this one as such a user.
TEST(CommandRunWithoutHome, PathHoldsOnlyTheSystemFoldersAndHomeIsNotSet) {
    // Clearing HOME is not enough, since the home folder can also come from the user database.
    // That is why the test is skipped for ordinary users.
    tc_test::ScopedEnv no_home("HOME", nullptr);
    if (tc_agent::util::home_folder()) GTEST_SKIP() << "this user has a home folder";
    tc_test::TempDir dir;
    auto folder = dir.mkdir("work");
    Fence fence{folder, {folder}, {}, {}};
    std::atomic<bool> cancel{false};
    // What the shell was started with; zsh itself then makes up a HOME of "/".
    auto ran = tc_agent::command::run(folder, "tr '\\0' '\\n' < /proc/$$/environ | grep '^PATH=\\|^HOME='", fence,
                                      dir.path() / "scratch", 10, cancel);
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
    // grep would let a HOME line through as well, so a single PATH line shows that HOME was not
    // set. The path also has no tool folders, as those are built from a home.
    EXPECT_EQ(ran->output, "PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n");
}

TEST(CommandRunWithoutHome, AsAUserTheSystemDoesNotKnow) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to become such a user";
    // The user id has to be one without an entry in the user database, and env -u removes the HOME
    // inherited from root.
    const std::string as_stranger = "setpriv --reuid=54321 --regid=54321 --clear-groups env -u HOME TMPDIR=/tmp ";
    auto self = std::filesystem::read_symlink("/proc/self/exe").native();
    if (std::system((as_stranger + "/usr/bin/bwrap --ro-bind / / " + self + " --gtest_list_tests >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "this machine gives no sandbox, or no access to the test, to a user without root";
    std::string filter = " --gtest_filter=CommandRunWithoutHome.PathHoldsOnlyTheSystemFoldersAndHomeIsNotSet";
    // Passed, not skipped: the user really had no home folder.
    EXPECT_EQ(std::system((as_stranger + self + filter + " | grep -qx '\\[  PASSED  \\] 1 test\\.'").c_str()), 0);
}

}  // namespace
