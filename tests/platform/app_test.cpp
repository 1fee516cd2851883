// The application's life as a process: one instance per identifier, later launches handed
// to the first, restart by exec with the same arguments, a failed setup stopping the start.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

class Probe {
public:
    explicit Probe(const std::vector<std::string>& args) {
        std::vector<const char*> argv{TC_APP_PROBE};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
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

TEST_F(AppLife, StartsWithoutASessionBus) {
    tc_test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.str() + "/no-bus").c_str()};
    Probe probe({"quit"});
    EXPECT_EQ(probe.line(), "setup " + probe.pid() + " [quit]");
}

TEST_F(AppLife, AFailedSetupStopsTheStart) {
    Probe probe({"fail"});
    EXPECT_EQ(probe.line(), "setup " + probe.pid() + " [fail]");
    EXPECT_EQ(probe.wait(), 1);
}

}  // namespace
