#include "tallowcreek_desktop_lib/desk/keyring.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/link.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"

namespace {

using namespace tallowcreek_desktop_lib::desk;

// A session bus of the test's own with a keyring daemon on it, unlocked by a test password.
// Where either cannot start, the test is skipped.
class PrivateKeyring {
public:
    explicit PrivateKeyring(const std::filesystem::path& home) {
        auto run = home / "run";
        std::filesystem::create_directories(run);
        ::chmod(run.c_str(), 0700);
        runtime_dir_.emplace("XDG_RUNTIME_DIR", run.c_str());
        std::FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!bus) return;
        char address[512] = {}, pid[64] = {};
        bool read = std::fgets(address, sizeof address, bus) && std::fgets(pid, sizeof pid, bus);
        ::pclose(bus);
        if (!read) return;
        std::string text = address;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        bus_pid_ = std::atoi(pid);
        bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", text.c_str());
        int status = std::system(
            "printf test-password | timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize "
            ">/dev/null 2>&1");
        started_ = status == 0;
    }
    ~PrivateKeyring() {
        // The keyring daemon leaves with its bus.
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    }
    bool started() const { return started_; }

private:
    std::optional<tc_test::ScopedEnv> runtime_dir_;
    std::optional<tc_test::ScopedEnv> bus_env_;
    pid_t bus_pid_ = 0;
    bool started_ = false;
};

TEST(SecretServiceKeyring, KeepsTheKeyOutOfTheFileAndGivesItBackAtStartUp) {
    tc_test::Rig rig;
    PrivateKeyring daemon(rig.dir.path());
    if (!daemon.started()) GTEST_SKIP() << "no keyring daemon could start here";
    auto keyring = secret_service_keyring();
    Link probe{"https://probe.rota.test", "p", "P", "tck_probe"};
    if (!keyring->store(probe)) GTEST_SKIP() << "the keyring daemon does not take secrets here";
    EXPECT_EQ(keyring->find(probe).value_or(""), "tck_probe");

    rig.host.keyring = keyring;
    Link link{"https://app.rota.test", "c-1", "Desk", "tck_the_real_key"};
    ASSERT_TRUE(rig.station.with([&](Inner& inner) { inner.saved.link = link; }));
    ASSERT_TRUE(rig.station.save(rig.host));
    EXPECT_EQ(read_saved(tc_test::read_file(rig.file()))->link->key, "");
    EXPECT_EQ(tc_test::read_file(rig.file()).find("tck_the_real_key"), std::string::npos);

    Station started;
    EXPECT_TRUE(load(rig.host, started));
    EXPECT_EQ(started.with([](Inner& inner) { return inner.saved.link->key; }).value(), "tck_the_real_key");

    // Forgetting the link takes the key out of the keyring too.
    ASSERT_TRUE(forget(rig.host, rig.station));
    EXPECT_FALSE(keyring->find(link));
}

}  // namespace
