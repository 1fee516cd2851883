// The application's life as a process: one instance per identifier, later launches handed
// to the first, restart by exec with the same arguments, a failed setup stopping the start.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "tc_agent/audit/audit_queue.hpp"

namespace {

class Probe {
public:
    // `with_errors`: standard error comes through line() too. `program`: a copy of the probe.
    explicit Probe(const std::vector<std::string>& args, bool with_errors = false,
                   const std::string& program = TC_APP_PROBE) {
        std::vector<const char*> argv{program.c_str()};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                   (with_errors ? G_SUBPROCESS_FLAGS_STDERR_MERGE : 0));
        process_ = g_subprocess_newv(argv.data(), flags, &error);
        EXPECT_TRUE(process_) << (error ? error->message : "");
        g_clear_error(&error);
        if (process_) out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    }
    ~Probe() {
        if (!process_) return;
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(out_);
        g_object_unref(process_);
    }
    // The next line the probe printed; empty at its end.
    std::string line() {
        if (!out_) return {};
        char* text = g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr);
        std::string out = text ? text : "";
        g_free(text);
        return out;
    }
    int wait() {
        g_subprocess_wait(process_, nullptr, nullptr);
        return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
    }
    std::string pid() const { return g_subprocess_get_identifier(process_); }
    // The next line that starts with `start`, skipping others (diagnostics on standard error).
    std::string line_starting(const std::string& start) {
        for (std::string next = line(); !next.empty(); next = line())
            if (next.starts_with(start)) return next;
        return {};
    }
    // Still running: neither gone nor ended and waiting to be reaped.
    bool alive() const {
        const char* id = g_subprocess_get_identifier(process_);
        if (!id) return false;
        std::ifstream stat("/proc/" + std::string(id) + "/stat");
        std::string pid_field, name, state;
        return static_cast<bool>(stat >> pid_field >> name >> state) && state != "Z";
    }

private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
};

class AppLife : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a display and a session bus";
    }
    tc_test::TempDir home;
    tc_test::ScopedEnv h{"HOME", home.str().c_str()};
    tc_test::ScopedEnv x{"XDG_DATA_HOME", (home.str() + "/data").c_str()};
    tc_test::ScopedEnv c{"XDG_CACHE_HOME", (home.str() + "/cache").c_str()};
    std::string id = "com.example.probe" + std::to_string(getpid());
    tc_test::ScopedEnv i{"PROBE_ID", id.c_str()};
};

TEST_F(AppLife, ASecondLaunchHandsItsArgumentsToTheFirst) {
    Probe first({"one"});
    EXPECT_EQ(first.line(), "setup " + first.pid() + " [one]");
    {
        Probe second({"x", "y z"});
        EXPECT_EQ(second.wait(), 0);
        EXPECT_EQ(second.line(), "");  // it ran no setup of its own
    }
    std::string cwd = g_get_current_dir();
    EXPECT_EQ(first.line(), "second [x] [y z] in " + cwd);
    Probe third({"quit"});
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(first.line(), "second [quit] in " + cwd);
    EXPECT_EQ(first.wait(), 3);
}

TEST_F(AppLife, RestartRunsTheSameExecutableWithTheSameArgumentsAsTheFirstInstance) {
    tc_test::ScopedEnv marker{"PROBE_MARKER", (home.str() + "/restarted").c_str()};
    Probe probe({"restart", "a b"});
    std::string expect = "setup " + probe.pid() + " [restart] [a b]";
    EXPECT_EQ(probe.line(), expect);
    // The same process, started again: setup runs once more, so it holds the name again.
    EXPECT_EQ(probe.line(), expect);
    Probe later({"quit"});
    EXPECT_EQ(later.wait(), 0);
    EXPECT_EQ(probe.line(), "second [quit] in " + std::string(g_get_current_dir()));
    EXPECT_EQ(probe.wait(), 3);
}

TEST_F(AppLife, TheFrameworksOptionsAreOrdinaryArguments) {
    Probe first({"--gapplication-service"});
    EXPECT_EQ(first.line(), "setup " + first.pid() + " [--gapplication-service]");
    Probe second({"--url", "--gapplication-service", "--gapplication-app-id=other.id", "--display=:99"});
    EXPECT_EQ(second.wait(), 0);
    const std::string cwd = g_get_current_dir();
    EXPECT_EQ(first.line(),
              "second [--url] [--gapplication-service] [--gapplication-app-id=other.id] [--display=:99] in " + cwd);
    Probe third({"quit"});
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(first.wait(), 3);
}

TEST_F(AppLife, WithoutASessionBusTheDataFolderLetsOneCopyRun) {
    tc_test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.str() + "/no-bus").c_str()};
    const std::string log = home.str() + "/device.jsonl";
    tc_test::ScopedEnv logged{"PROBE_LOG", log.c_str()};
    {
        Probe first({"one"}, true);
        EXPECT_EQ(first.line_starting("setup"), "setup " + first.pid() + " [one]");
        for (int tries = 0; tries < 3; ++tries) {
            Probe second({"two"}, true);
            EXPECT_EQ(second.wait(), 1);
            EXPECT_EQ(second.line_starting("Probe"), "Probe is already running with its data in " + home.str() +
                                                         "/data/" + id + ", so this copy ends.");
            EXPECT_EQ(second.line_starting("setup"), "");  // it ran no setup of its own
        }
        EXPECT_TRUE(first.alive());
    }
    // Once the first copy is gone, the next one starts and carries the log on.
    Probe later({"three"}, true);
    EXPECT_EQ(later.line_starting("setup"), "setup " + later.pid() + " [three]");
    auto chain = tc_agent::audit::AuditQueue::open(log, "test");
    ASSERT_TRUE(chain) << chain.error().message();
    EXPECT_EQ(chain->next_seq, 2u);
}

TEST_F(AppLife, AFailedRestartKeepsTheNameAndARestartCarriesNoDescriptors) {
    // A copy whose program file is gone cannot be started again.
    const std::string program = home.str() + "/probe";
    std::filesystem::copy_file(TC_APP_PROBE, program);
    tc_test::ScopedEnv marker{"PROBE_MARKER", (home.str() + "/restarted").c_str()};
    {
        Probe doomed({"restart"}, false, program);
        EXPECT_EQ(doomed.line(), "setup " + doomed.pid() + " [restart]");
        std::filesystem::remove(program);
        EXPECT_EQ(doomed.line(), "restart failed: The application could not be started again: No such file or directory");
        // It still answers a later launch.
        Probe later({"quit"});
        EXPECT_EQ(later.wait(), 0);
        EXPECT_EQ(doomed.line(), "second [quit] in " + std::string(g_get_current_dir()));
        EXPECT_EQ(doomed.wait(), 3);
    }
    std::filesystem::remove(home.str() + "/restarted");
    tc_test::ScopedEnv count{"PROBE_COUNT_FDS", "1"};
    Probe probe({"restart"});
    const std::string setup = "setup " + probe.pid() + " [restart]";
    EXPECT_EQ(probe.line(), setup);
    const std::string before = probe.line();
    ASSERT_TRUE(before.starts_with("fds ")) << before;
    // The first run opened a descriptor without close-on-exec just before it restarted.
    EXPECT_EQ(probe.line(), setup);
    EXPECT_EQ(probe.line(), before);
}

TEST_F(AppLife, AFailedSetupStopsTheStart) {
    Probe probe({"fail"});
    EXPECT_EQ(probe.line(), "setup " + probe.pid() + " [fail]");
    EXPECT_EQ(probe.wait(), 1);
}

}  // namespace
