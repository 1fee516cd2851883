// The running application as `run` assembles it, in a real web view on the test display, with
// a loopback server playing the workspace: downloads from its windows, the update bar and its
// restart, and the session carry answered to the start page. Each case runs in a process of
// its own with a private session bus, so its notifications reach no other test's service.
#include "tallowcreek_desktop_lib/run.hpp"
#include "tallowcreek_desktop_lib/setup.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"

#include "tallowcreek_desktop_lib/updates/updates.hpp"

#include "platform/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tallowcreek_desktop_lib/updates/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return done();
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A session bus of this process's own.
class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
        std::vector<char*> raw;
        for (auto& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        if (posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string address;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        close(out[0]);
        if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

class Loopback {
public:
    Loopback() {
        server_.set_keep_alive_max_count(1);  // so stopping does not wait on idle connections
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Loopback() {
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A port on which nothing listens.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// The workspace: a page that links a download and opens another page of its own in a viewer.
void serve_workspace(httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>Workspace</title><a id=get href=\"/get\">get</a>", "text/html");
    });
    server.Get("/get", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"report.pdf\"");
        res.set_content("%PDF-main", "application/pdf");
    });
    server.Get("/jobs", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>Jobs</title><a id=get href=\"/sheet\">sheet</a>", "text/html");
    });
    server.Get("/sheet", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"sheet.csv\"");
        res.set_content("a,b", "text/csv");
    });
}

class RunningApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        // The update loop checks the feed 15 s after setup: keep that on this machine.
        tallowcreek_desktop_lib::updates::set_endpoints_for_tests({"https://127.0.0.1:9/latest.json"});
        bus_ = std::make_unique<PrivateBus>();
    }

    void TearDown() override {
        if (!app_) return;
        for (auto* window : app_->windows()) window->destroy();
        spin_until([this] { return app_->windows().empty(); }, 10s);
    }

    // The application as `run` assembles it and its setup step, with restarts recorded.
    platform::App& start(std::vector<std::string> args) {
        args.insert(args.begin(), "wiring_gui");
        Context context = build_context();
        context.info.identifier += ".wiring";
        app_ = std::make_unique<platform::App>(context.info, std::move(args));
        Seams seams;
        seams.restart = [this](platform::App&) { ++restarts_; };
        auto step = assemble(*app_, context, seams);
        const auto started = step(*app_);
        EXPECT_TRUE(started) << started.error();
        return *app_;
    }

    std::string eval(platform::Window* window, const std::string& script) {
        std::optional<platform::Expected<std::string>> result;
        window->evaluate(script, [&](platform::Expected<std::string> r) { result = std::move(r); });
        EXPECT_TRUE(spin_until([&] { return result.has_value(); }, 10s));
        if (!result || !*result) return "<error>";
        return **result;
    }

    // Waits until the script, run again and again in the page, gives `expected`.
    bool page_shows(platform::Window* window, const std::string& script, const std::string& expected) {
        std::string last;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            last = eval(window, script);
            if (last == expected) return true;
            spin_until([] { return false; }, 0s);
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << script << " gave " << last << ", not " << expected;
        return false;
    }

    platform::Window* viewer() {
        for (auto* window : app_->windows())
            if (window->label().starts_with("view-")) return window;
        return nullptr;
    }

    fs::path staging() const { return home_.path() / "cache" / app_->info().identifier / "downloads"; }

    tc_test::TempDir home_;
    tc_test::ScopedEnv h_{"HOME", home_.str().c_str()};
    tc_test::ScopedEnv d_{"XDG_DATA_HOME", (home_.str() + "/data").c_str()};
    tc_test::ScopedEnv c_{"XDG_CONFIG_HOME", (home_.str() + "/config").c_str()};
    tc_test::ScopedEnv k_{"XDG_CACHE_HOME", (home_.str() + "/cache").c_str()};
    tc_test::ScopedEnv u_{"TC_URL", nullptr};
    tc_test::ScopedEnv o_{"TC_DOWNLOAD_DIR", (home_.str() + "/arrived").c_str()};
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<platform::App> app_;
    int restarts_ = 0;
};

TEST_F(RunningApp, DownloadsFromTheMainWindowAndItsViewersArriveInTheDownloadFolder) {
    Loopback workspace;
    serve_workspace(workspace.server());
    fs::create_directories(home_.path() / "arrived");
    std::ofstream(home_.path() / "arrived" / "report.pdf") << "already here";
    auto& app = start({"--url", workspace.url()});
    EXPECT_NE(gtk_window_get_default_icon_list(), nullptr);
    auto* main = app.window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(spin_until([&] { return main->url() == workspace.url(); }));
    ASSERT_TRUE(page_shows(main, "document.readyState", "\"complete\""));

    eval(main, "document.getElementById('get').click(); 0");
    EXPECT_TRUE(spin_until([&] { return fs::exists(home_.path() / "arrived" / "report (1).pdf"); }));
    EXPECT_EQ(read(home_.path() / "arrived" / "report (1).pdf"), "%PDF-main");
    EXPECT_EQ(read(home_.path() / "arrived" / "report.pdf"), "already here");

    // A page of the workspace opened in a new window is a viewer, and saves the same way.
    eval(main, "window.open('/jobs'); 0");
    ASSERT_TRUE(spin_until([&] { return viewer() != nullptr && viewer()->url() == workspace.url() + "jobs"; }));
    ASSERT_TRUE(page_shows(viewer(), "document.readyState", "\"complete\""));
    eval(viewer(), "document.getElementById('get').click(); 0");
    EXPECT_TRUE(spin_until([&] { return fs::exists(home_.path() / "arrived" / "sheet.csv"); }));
    EXPECT_EQ(read(home_.path() / "arrived" / "sheet.csv"), "a,b");
    EXPECT_TRUE(spin_until([&] { return fs::is_empty(staging()); }));
}

TEST_F(RunningApp, AStagedUpdateShowsItsBarAfterEachLoadAndAFailedInstallLeavesNothingStaged) {
    Loopback workspace;
    serve_workspace(workspace.server());
    auto& app = start({"--url", workspace.url()});
    auto* main = app.window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(spin_until([&] { return main->url() == workspace.url(); }));
    auto& updates = app.state<updates::Updates>();
    const auto stage = [&updates] {
        std::lock_guard hold(updates.lock);
        updates.staged = updates::StagedUpdate{{.version = "9.9.9"}, "not an archive"};
    };
    const auto staged = [&updates] {
        std::lock_guard hold(updates.lock);
        return updates.staged.has_value();
    };
    const std::string bar = "(document.querySelector('#tc-desktop-update strong') || {}).textContent || ''";

    ASSERT_TRUE(page_shows(main, "document.readyState", "\"complete\""));
    eval(main, "window.before = true; 0");
    stage();
    main->reload();
    ASSERT_TRUE(page_shows(main, "window.before ? '' : " + bar, "\"MIRELAN 9.9.9 is ready\""));

    // "Restart now" reaches the install through the page's command; the archive is no archive.
    testing::internal::CaptureStderr();
    eval(main, "document.querySelector('#tc-desktop-update .go').click(); 0");
    const bool taken = spin_until([&] { return !staged(); });
    spin_until([] { return false; }, 1s);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(taken);
    EXPECT_NE(told.find("Update install failed: "), std::string::npos) << told;
    EXPECT_EQ(restarts_, 0);

    // The tray's entry installs what is staged the same way.
    stage();
    const auto item = app.state<TrayMenu>().menu.item("update");
    ASSERT_TRUE(item);
    testing::internal::CaptureStderr();
    item->activate();
    EXPECT_TRUE(spin_until([&] { return !staged(); }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Update install failed: "), std::string::npos);
}

TEST_F(RunningApp, TheStartPageGetsTheSessionCarrysAnswer) {
    // An unreachable workspace keeps the start page in the window.
    auto& app = start({"--url", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"});
    auto* main = app.window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(page_shows(main, "location.href", "\"tc://app/index.html\""));
    ASSERT_TRUE(page_shows(main, "typeof window.__TC_IPC__", "\"object\""));
    eval(main,
         "window.__TC_IPC__.invoke('carry_session', {}).then(v => window.carried = 'answer ' + JSON.stringify(v),"
         " e => window.carried = 'rejected ' + JSON.stringify(e)); 0");
    EXPECT_TRUE(page_shows(main, "window.carried || ''", "\"answer \\\"not the live workspace\\\"\""));
}

TEST_F(RunningApp, AFailureWithNothingToTellIsRejectedWithNull) {
    // The carry's failures are printed, not told: its empty error must reach the page as null.
    Context context = build_context();
    context.info.identifier += ".wiring";
    app_ = std::make_unique<platform::App>(context.info, std::vector<std::string>{"wiring_gui"});
    app_->set_access(context.access);
    app_->set_pages(context.pages);
    app_->manage(std::make_shared<platform::Runtime>());
    CommandBodies bodies;
    bodies["carry_session"] = [](const Call&) -> Answer { return std::unexpected(std::string()); };
    bodies["desk_link"] = [](const Call&) -> Answer { return std::unexpected(std::string("Linking failed.")); };
    register_commands(*app_, std::move(bodies), {});
    StartChoice choice{.target = *WebAddress::parse("https://example.test/")};
    choice.first_run = true;  // the chooser stays on the start page
    auto made = app_->create_window(main_window_options(choice));
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(page_shows(*made, "typeof window.__TC_IPC__", "\"object\""));
    eval(*made,
         "Promise.allSettled(['carry_session', 'desk_link'].map(c => window.__TC_IPC__.invoke(c, {})))"
         ".then(r => window.settled = JSON.stringify(r)); 0");
    EXPECT_TRUE(page_shows(*made, "window.settled || ''",
                           nlohmann::json(R"([{"status":"rejected","reason":null},)"
                                          R"({"status":"rejected","reason":"Linking failed."}])")
                               .dump()));
}

}  // namespace
