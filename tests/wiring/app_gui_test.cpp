// The running application as `run` assembles it, in a real web view on the test display, with
// a loopback server playing the workspace: downloads from its windows, the update bar and its
// restart, and the session carry answered to the start page. Each case runs in a process of
// its own with a private session bus, so its notifications reach no other test's service.
#include "tallowcreek_desktop_lib/run.hpp"
#include "tallowcreek_desktop_lib/setup.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"

#include "tallowcreek_desktop_lib/updates/updates.hpp"

#include "platform/runtime.hpp"
#include "support/gui.hpp"
#include "support/temp_dir.hpp"
#include "tallowcreek_desktop_lib/updates/updater.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using tc_test::closed_port;
using tc_test::Loopback;
using tc_test::PrivateBus;
using tc_test::read_file;

// This suite's waits end sooner than the support's.
constexpr auto wait_limit = 30s;
constexpr auto script_limit = 10s;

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
        bus_ = std::make_unique<PrivateBus>();
    }

    void TearDown() override {
        if (!app_) return;
        tc_test::close_windows(*app_, 10s);
    }

    // The application as `run` assembles it and its setup step, with restarts recorded.
    platform::App& start(std::vector<std::string> args) {
        args.insert(args.begin(), "wiring_gui");
        Context context = build_context();
        context.info.identifier += ".wiring";
        app_ = std::make_unique<platform::App>(context.info, std::move(args));
        Seams seams;
        seams.restart = [this](platform::App&) { ++restarts_; return std::nullopt; };
        // The update loop checks the feed 15 s after setup: keep that on this machine.
        seams.update_endpoints = {{"https://127.0.0.1:9/latest.json"}};
        auto step = assemble(*app_, context, seams);
        const auto started = step(*app_);
        EXPECT_TRUE(started) << started.error();
        return *app_;
    }

    std::string eval(platform::Window* window, const std::string& script) {
        return tc_test::eval(window, script, script_limit);
    }

    // Waits until the script, run again and again in the page, gives `expected`.
    bool page_shows(platform::Window* window, const std::string& script, const std::string& expected) {
        std::string last;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            last = eval(window, script);
            if (last == expected) return true;
            tc_test::spin_until([] { return false; }, 0s);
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

    tc_test::XdgHome home_;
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
    ASSERT_TRUE(tc_test::spin_until([&] { return main->url() == workspace.url(); }, wait_limit));
    ASSERT_TRUE(page_shows(main, "document.readyState", "\"complete\""));

    eval(main, "document.getElementById('get').click(); 0");
    EXPECT_TRUE(tc_test::spin_until([&] { return fs::exists(home_.path() / "arrived" / "report (1).pdf"); }, wait_limit));
    EXPECT_EQ(read_file(home_.path() / "arrived" / "report (1).pdf"), "%PDF-main");
    EXPECT_EQ(read_file(home_.path() / "arrived" / "report.pdf"), "already here");

    // A page of the workspace opened in a new window is a viewer, and saves the same way.
    eval(main, "window.open('/jobs'); 0");
    ASSERT_TRUE(tc_test::spin_until([&] { return viewer() != nullptr && viewer()->url() == workspace.url() + "jobs"; }, wait_limit));
    ASSERT_TRUE(page_shows(viewer(), "document.readyState", "\"complete\""));
    eval(viewer(), "document.getElementById('get').click(); 0");
    EXPECT_TRUE(tc_test::spin_until([&] { return fs::exists(home_.path() / "arrived" / "sheet.csv"); }, wait_limit));
    EXPECT_EQ(read_file(home_.path() / "arrived" / "sheet.csv"), "a,b");
    EXPECT_TRUE(tc_test::spin_until([&] { return fs::is_empty(staging()); }, wait_limit));
}

TEST_F(RunningApp, AStagedUpdateShowsItsBarAfterEachLoadAndAFailedInstallLeavesNothingStaged) {
    Loopback workspace;
    serve_workspace(workspace.server());
    auto& app = start({"--url", workspace.url()});
    auto* main = app.window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(tc_test::spin_until([&] { return main->url() == workspace.url(); }, wait_limit));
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
    const bool taken = tc_test::spin_until([&] { return !staged(); }, wait_limit);
    tc_test::spin_until([] { return false; }, 1s);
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
    EXPECT_TRUE(tc_test::spin_until([&] { return !staged(); }, wait_limit));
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
