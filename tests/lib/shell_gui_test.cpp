// The shell in a real web view on the test display, with a loopback server playing the
// workspace. Each case runs in a process of its own (CTest runs them one by one) with a
// private session bus, so the notification service it starts is its own.
#include "tallowcreek_desktop_lib/page_script.hpp"
#include "tallowcreek_desktop_lib/run.hpp"
#include "tallowcreek_desktop_lib/setup.hpp"
#include "tallowcreek_desktop_lib/updates/updater.hpp"

#include "platform/notify.hpp"
#include "support/gui.hpp"
#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;

namespace {

using tc_test::closed_port;
using tc_test::eval;
using tc_test::spin_until;
using tc_test::stop;

// Page timers of a second or more run `factor` times faster, so the start page's 15-second
// limit and the ticker's schedule pass in a test's time. Runs before every other script.
std::string faster_timers(int factor) {
    // The original functions are taken before window's are replaced, or the wrappers would call
    // themselves. A delay that is not a number counts as 0, and one under 1000 ms is left alone,
    // so short page timers keep their pace. With factor 30, 15000 becomes 500; with factor 1
    // nothing changes. Extra arguments are passed on and the timer's id is returned, so
    // clearTimeout and clearInterval still work.
    return "(function(){var f=" + std::to_string(factor) +
           ";function s(ms){ms=Number(ms)||0;return ms>=1000?Math.max(1,ms/f):ms;}"
           "var t=window.setTimeout,i=window.setInterval;"
           "window.setTimeout=function(fn,ms){var a=[].slice.call(arguments,2);return t.apply(window,[fn,s(ms)].concat(a));};"
           "window.setInterval=function(fn,ms){var a=[].slice.call(arguments,2);return i.apply(window,[fn,s(ms)].concat(a));};"
           "})();";
}

// A server that takes connections and never answers.
class Silent {
public:
    // The port is left at 0, so the system picks a free one, and getsockname reads back which. The
    // kernel completes connections to a listening socket before accept is called, so a client
    // connects and then waits for a reply that never comes.
    Silent() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 16);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Silent() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Gives each test its own home folder, bus and application. make_app builds the application but
// does not run its setup. A test then either calls setup_ to go through the whole start, or
// open_main to get just the main window with the target and first-run state it wants. make_app has
// to come first either way, since open_main and config_file use app_.
class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also skips the test body, but TearDown still runs, then with app_ and bus_
        // null.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        bus_ = std::make_unique<tc_test::PrivateBus>();
    }

    void TearDown() override {
        // The windows are closed while the bus and the notification service are still there. A
        // Loopback server local to a test is already gone by now, because the test body has ended.
        if (app_) tc_test::close_windows(*app_, 10s);
        stop(daemon_);
    }

    // A notification service on the test's private bus, as a desktop runs one.
    ::testing::AssertionResult start_notification_service();

    // The application as `run` assembles it, with the restart recorded instead of done.
    platform::App& make_app(std::vector<std::string> args) {
        // Argument 0 is the program's name, so the test's own arguments start at 1, as on a real
        // command line.
        args.insert(args.begin(), "shell_gui");
        Context context = build_context();
        // The identifier is part of the folder names under config and data, so tests build those
        // paths from the application's info and get the suffix with it.
        context.info.identifier += ".test";
        app_ = std::make_unique<platform::App>(context.info, std::move(args));
        Seams seams;
        // The callback reads restart_fails_ when it is called, so a test can still set a failure
        // after make_app. No value means that the restart worked.
        seams.restart = [this](platform::App&) {
            ++restarts_;
            return restart_fails_;
        };
        // The update loop checks the feed 15 s after setup: keep that on this machine.
        seams.update_endpoints = {{"https://127.0.0.1:9/latest.json"}};
        // assemble hands back the setup step as a function. It runs only in the tests that call
        // setup_.
        setup_ = assemble(*app_, context, seams);
        return *app_;
    }

    // The main window as setup makes it, with faster page timers.
    platform::Window* open_main(const std::string& target, bool first_run, int factor) {
        auto address = WebAddress::parse(target);
        EXPECT_TRUE(address) << target;
        StartChoice choice{.target = *address};
        choice.first_run = first_run;
        auto shell = std::make_shared<Shell>();
        shell->target = *address;
        // The state is handed over before the window is made, so it is in place for whatever the
        // window triggers. A test can get the same object back with state<Shell>().
        app_->manage(shell);
        auto options = main_window_options(choice);
        // This goes to the front because a script that ran earlier could keep a reference to the
        // unscaled setTimeout.
        options.init_scripts.insert(options.init_scripts.begin(), faster_timers(factor));
        auto made = app_->create_window(std::move(options));
        EXPECT_TRUE(made) << made.error();
        // EXPECT does not leave the function, so a failed window is reported here and passed on as
        // null. Callers follow with ASSERT_NE before they use it.
        return made ? *made : nullptr;
    }

    // Waits until the script, run again and again in the page, gives `expected`.
    bool page_shows(platform::Window* window, const std::string& script, const std::string& expected,
                    std::chrono::seconds limit = 30s) {
        // The result of eval is JSON text, so an expected string carries its own quotes: a title
        // of Workspace has to be given as "\"Workspace\"". The last result is kept for the failure
        // message, which shows what the page was stuck at.
        std::string last;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            last = eval(window, script);
            if (last == expected) return true;
            spin_until([] { return false; }, 0s);
            std::this_thread::sleep_for(50ms);
        }
        // Running out of time fails the test here already. Callers wrap the call in ASSERT_TRUE
        // only where later steps make no sense without that page state.
        ADD_FAILURE() << script << " gave " << last << ", not " << expected;
        return false;
    }

    std::string config_file(const std::string& key) {
        // The file is read at once, without waiting, so a test first waits for a sign that the
        // write has happened, such as the restart count or the hidden window.
        return tc_test::read_file(home_.path() / "config" / app_->info().identifier / key);
    }

    // Members are destroyed from last to first, so the order matters: the application goes before
    // the bus, and both go before the home folder they used.
    tc_test::XdgHome home_;
    tc_test::ScopedEnv u_{"TC_URL", nullptr};
    std::unique_ptr<tc_test::PrivateBus> bus_;
    std::unique_ptr<platform::App> app_;
    std::function<platform::Expected<void>(platform::App&)> setup_;
    std::atomic<int> restarts_{0};
    std::optional<std::string> restart_fails_;  // why the recorded restart failed, if it did
    pid_t daemon_ = -1;
};

const char* workspace_page = R"(<!doctype html><html><head><title>Workspace</title></head><body>workspace</body></html>)";

// Lists the visible parts of the start page, joined by commas, so a match with "choice" also
// proves that the other two are hidden. A missing element counts as hidden. A page without these
// elements gives an empty string, and page_shows keeps trying.
const std::string shown = R"((function(){function v(id){var e=document.getElementById(id);return e&&!e.hidden;}
  return ['choice','loading','offline'].filter(v).join(',');})())";

TEST_F(ShellWindow, SetupShowsTheStartPageThenTheWorkspace) {
    tc_test::Loopback workspace;
    workspace.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(workspace_page, "text/html");
    });
    auto& app = make_app({"--url", workspace.url()});
    // A damaged computer.json is told once, without what it holds, and the start goes on.
    const std::string broken = "{\"key\": \"secret-computer-key\",\n oops";
    std::filesystem::create_directories(home_.path() / "data" / app.info().identifier);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before setup reads it. The folder is created first because a stream does not make folders.
    std::ofstream(home_.path() / "data" / app.info().identifier / "computer.json") << broken;
    testing::internal::CaptureStderr();
    const auto started = setup_(app);
    // The capture ends before the first assertion that can leave the test, or it would stay
    // switched on.
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << started.error();
    // Position 0 means that the output begins with this message. With exactly one newline in all,
    // nothing else was told.
    EXPECT_EQ(told.find("computer.json can't be read, so nothing is open: "), 0u) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_EQ(told.find("secret-computer-key"), std::string::npos);
    auto* window = app.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(gtk_window_get_title(window->native_window()), std::string("MIRELAN"));
    // The test never calls navigate: the window that setup made has to get to the workspace by
    // itself.
    ASSERT_TRUE(spin_until([&] { return window->url() == workspace.url(); }));
    EXPECT_TRUE(page_shows(window, "document.title", "\"Workspace\""));
    // Two parses are needed: JSON.stringify makes a string in the page, and eval encodes that
    // string as JSON once more.
    const auto global = nlohmann::json::parse(
        nlohmann::json::parse(eval(window, "JSON.stringify(window.__TC_DESKTOP__)")).get<std::string>());
    EXPECT_EQ(global, (nlohmann::json{{"target", workspace.url()}, {"firstRun", false}, {"menuShortcuts", true},
                                      {"version", "0.2.1"}, {"updater", true}, {"computer", true}, {"desk", true}}));
    EXPECT_EQ(eval(window, "/native code/.test(String(window.print))"), "false");
    // Comparing nlohmann objects ignores the order of keys, so the order in the page is checked
    // separately here.
    EXPECT_EQ(eval(window, "Object.keys(window.__TC_DESKTOP__).join()"),
              "\"target,firstRun,menuShortcuts,version,updater,computer,desk\"");
}

TEST_F(ShellWindow, FifosAtTheApplicationsOwnFilesNeitherHangNorStopTheStart) {
    tc_test::Loopback workspace;
    workspace.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(workspace_page, "text/html");
    });
    auto& app = make_app({"--url", workspace.url()});
    const auto data = home_.path() / "data" / app.info().identifier;
    const auto config = home_.path() / "config" / app.info().identifier;
    std::filesystem::create_directories(data / "audit");
    std::filesystem::create_directories(config);
    // Opening a FIFO the plain way blocks until the other end is opened too, so an ordinary read
    // or write of one of these paths would hold up the application for good.
    for (const auto& path : {data / "computer.json", data / "audit" / "device.jsonl", config / "workspace",
                             config / "notify", config / "maps", config / "told-tray"})
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    testing::internal::CaptureStderr();
    const auto started = setup_(app);
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << started.error();
    // A FIFO at computer.json is passed over in silence, unlike the damaged file in the previous
    // test, which is told.
    EXPECT_EQ(told.find("computer.json"), std::string::npos) << told;
    auto* window = app.window("main");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spin_until([&] { return window->url() == workspace.url(); }));
    // The first close writes "told-tray", where a FIFO without a reader stood.
    window->close();
    // Closing hides the main window and does not end the application, so visibility is what shows
    // that the close was handled.
    ASSERT_TRUE(spin_until([&] { return !window->is_visible(); }));
    EXPECT_EQ(config_file("told-tray"), "1");
}

TEST_F(ShellWindow, FirstRunAsksWhereToStartAndSavesTheChoice) {
    make_app({});
    auto* window = open_main("https://" + std::string(hosts::demo) + "/try", true, 1);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(page_shows(window, shown, "\"choice\""));
    EXPECT_EQ(eval(window, "document.activeElement.id"), "\"pick-live\"");
    EXPECT_EQ(eval(window, "document.getElementById('where').textContent"),
              "\"You can switch later from the MIRELAN icon in your desktop's top bar or system tray.\"");
    // No resource entries means that the start page fetched nothing besides itself, so it can be
    // shown without a connection.
    EXPECT_EQ(eval(window, "performance.getEntriesByType('resource').length"), "0");
    // The start page gets the global, and keeps the page's own print.
    EXPECT_EQ(eval(window, "typeof window.__TC_DESKTOP__ + ',' + /native code/.test(String(window.print))"),
              "\"object,true\"");
    eval(window, "document.getElementById('pick-demo').click(); 0");
    // The click takes effect outside the page, so the test waits for the restart. Only then are
    // the buttons and the saved file looked at.
    EXPECT_TRUE(spin_until([&] { return restarts_ == 1; }));
    // Both buttons stay disabled once a choice is made, so a second click can't save another
    // choice or ask for a second restart.
    EXPECT_EQ(eval(window, "[document.getElementById('pick-live').disabled, document.getElementById('pick-demo').disabled].join()"),
              "\"true,true\"");
    EXPECT_EQ(config_file("workspace"), "demo");
}

TEST_F(ShellWindow, AFailedRestartAfterTheFirstRunChoiceFallsBackToConnecting) {
    make_app({});
    restart_fails_ = "The application could not be started again: No such file or directory";
    const int port = closed_port();
    auto* window = open_main("http://127.0.0.1:" + std::to_string(port), true, 1);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(page_shows(window, shown, "\"choice\""));
    eval(window, "document.getElementById('pick-live').click(); 0");
    // Page timers run at normal speed here, so the start page's 15-second limit can't pass within
    // these 10 seconds. The offline view has to come from the refused connection.
    EXPECT_TRUE(page_shows(window, shown, "\"offline\"", 10s));
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(config_file("workspace"), "live");
    // The message names the address this window was opened with, although "live" has just been
    // saved: the running window goes on with its own target.
    EXPECT_EQ(eval(window, "document.getElementById('why').textContent"),
              "\"Can't reach 127.0.0.1:" + std::to_string(port) +
                  ". Check this computer's internet connection, then try again.\"");
}

TEST_F(ShellWindow, SwitchingTheWorkspaceSavesItAndRestarts) {
    auto& app = make_app({});
    Seams seams;
    // switch_workspace takes its seams as an argument, so the test passes a set of its own with a
    // restart that works. The flag picks the demo when true and the live workspace when false.
    seams.restart = [this](platform::App&) { ++restarts_; return std::nullopt; };
    switch_workspace(app, true, seams);
    EXPECT_EQ(config_file("workspace"), "demo");
    switch_workspace(app, false, seams);
    EXPECT_EQ(config_file("workspace"), "live");
    EXPECT_EQ(restarts_, 2);
}

TEST_F(ShellWindow, AClosedPortCannotBeReachedAtOnce) {
    make_app({});
    const int port = closed_port();
    auto* window = open_main("http://127.0.0.1:" + std::to_string(port), false, 1);
    ASSERT_NE(window, nullptr);
    // As after a failed restart, 10 seconds at normal speed rule out the 15-second limit, so a
    // refused connection alone must bring up this view.
    EXPECT_TRUE(page_shows(window, shown, "\"offline\"", 10s));
    EXPECT_EQ(eval(window, "document.getElementById('why').textContent"),
              "\"Can't reach 127.0.0.1:" + std::to_string(port) +
                  ". Check this computer's internet connection, then try again.\"");
    EXPECT_EQ(eval(window, "document.activeElement.id"), "\"retry\"");
}

TEST_F(ShellWindow, AServerThatNeverAnswersIsTakingTooLong) {
    make_app({});
    // This has to live until the end of the test: with its socket closed, the connection would be
    // refused and the page would show the other message.
    Silent silent;
    // 15 seconds become half a second.
    auto* window = open_main("http://127.0.0.1:" + std::to_string(silent.port()), false, 30);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(page_shows(window, "document.getElementById('why').textContent",
                           "\"127.0.0.1:" + std::to_string(silent.port()) +
                               " is taking too long to answer. The connection may be slow or blocked.\""));
}

TEST_F(ShellWindow, TheDesktopGlobalIsForTheTopFrameOnly) {
    tc_test::Loopback workspace;
    // The frame comes from the same server but is asked for under the name localhost. It reports
    // through postMessage, with '*' so that the parent's origin does not matter, and the parent
    // puts the answer in its title, where page_shows can read it.
    const std::string frame = workspace.url("/frame", "localhost");
    workspace.server().Get("/", [frame](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>wait</title><script>addEventListener('message', function (e) {"
                        " document.title = 'frame:' + e.data; });</script><iframe src=\"" + frame + "\"></iframe>",
                        "text/html");
    });
    workspace.server().Get("/frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><script>parent.postMessage(typeof window.__TC_DESKTOP__, '*');</script>",
                        "text/html");
    });
    make_app({});
    auto* window = open_main(workspace.url(), false, 1);
    ASSERT_NE(window, nullptr);
    window->navigate(workspace.url());
    EXPECT_TRUE(page_shows(window, "document.title", "\"frame:undefined\""));
    EXPECT_EQ(eval(window, "window.__TC_DESKTOP__.target"), "\"" + workspace.url() + "\"");
}

// What the notification service was asked to show, as (summary, body).
std::vector<std::pair<std::string, std::string>> notifications_shown() {
    // Any failure, such as no bus or no reply within 2 seconds, gives an empty list, so callers
    // can simply poll. The list holds every Notify since the service started, in the order of the
    // calls, so later entries are newer.
    std::vector<std::pair<std::string, std::string>> out;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return out;
    GVariant* calls = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                  "org.freedesktop.DBus.Mock", "GetCalls", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (calls) {
        // The reply is a tuple whose first child is the array of recorded calls. In each call,
        // child 1 is the method name and child 2 the list of arguments. Every child fetched is a
        // new reference and has to be released.
        GVariant* list = g_variant_get_child_value(calls, 0);
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            GVariant* call = g_variant_get_child_value(list, i);
            GVariant* method = g_variant_get_child_value(call, 1);
            if (std::string(g_variant_get_string(method, nullptr)) == "Notify") {
                GVariant* args = g_variant_get_child_value(call, 2);
                auto text = [&](gsize n) {
                    GVariant* boxed = g_variant_get_child_value(args, n);
                    // Each argument is boxed in a variant of its own. The string is copied before
                    // the references are dropped, because g_variant_get_string points into the
                    // variant.
                    GVariant* inner = g_variant_get_variant(boxed);
                    std::string s = g_variant_get_string(inner, nullptr);
                    g_variant_unref(inner);
                    g_variant_unref(boxed);
                    return s;
                };
                // Counted from 0, Notify takes the application name, the id to replace, the icon,
                // then the summary at 3 and the body at 4.
                out.emplace_back(text(3), text(4));
                g_variant_unref(args);
            }
            g_variant_unref(method);
            g_variant_unref(call);
        }
        g_variant_unref(list);
        g_variant_unref(calls);
    }
    g_object_unref(bus);
    return out;
}

bool notification_service_up() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // The bus itself answers this question, so asking works before the service exists and does not
    // start it.
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.Notifications"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    bool up = false;
    if (owner) {
        g_variant_get(owner, "(b)", &up);
        g_variant_unref(owner);
    }
    g_object_unref(bus);
    return up;
}

::testing::AssertionResult ShellWindow::start_notification_service() {
    // Tests call this before they open a window, so that the first notification finds a service.
    // The process id is kept in the fixture, so TearDown stops the process even when the wait
    // below fails.
    daemon_ = tc_test::start_quiet({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
    if (daemon_ <= 0) return ::testing::AssertionFailure() << "the notification service could not be started";
    if (!spin_until(notification_service_up, 20s))
        return ::testing::AssertionFailure() << "the notification service did not start";
    return ::testing::AssertionSuccess();
}

std::string iso_now() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    // The Z stands for UTC, so the time comes from gmtime. Local time could be hours off, and a
    // new ticket could then be passed over as too old.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

TEST_F(ShellWindow, TheTickerWatcherNotifiesAboutANewTicket) {
    ASSERT_TRUE(start_notification_service());

    // Declared before the server, so that they outlive the requests it is still answering.
    std::mutex lock;
    nlohmann::json tickets = nlohmann::json::array(
        {{{"id", 1}, {"number", "T-1"}, {"customer", "Old"}, {"status", "Open"}, {"created_at", iso_now()}}});
    std::atomic<int> checks{0};
    tc_test::Loopback workspace;
    workspace.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(workspace_page, "text/html");
    });
    workspace.server().Get("/api/rota/tickets", [&](const httplib::Request&, httplib::Response& res) {
        // The handler runs on a thread of the server, so the list is shared under the lock. The
        // count goes up while the lock is held: a test that sees it and then takes the lock knows
        // that this reply is already written.
        std::lock_guard hold(lock);
        ++checks;
        res.set_content(nlohmann::json{{"tickets", tickets}}.dump(), "application/json");
    });
    make_app({});
    // 4 and 30 seconds become 0.2 and 1.5.
    auto* window = open_main(workspace.url(), false, 20);
    ASSERT_NE(window, nullptr);
    window->navigate(workspace.url());
    // The first reply is the baseline: T-1 is as fresh as can be, yet must not be announced.
    // Adding T-2 before that reply would make it part of the baseline too, and no notification
    // would come.
    ASSERT_TRUE(spin_until([&] { return checks >= 1; }));
    {
        std::lock_guard hold(lock);
        tickets.insert(tickets.begin(), nlohmann::json{{"id", 2}, {"number", "T-2"}, {"customer", "Ada & Co"}, {"status", "Open"},
                                         {"sample", 0}, {"created_at", iso_now()}});
    }
    std::vector<std::pair<std::string, std::string>> shown_now;
    ASSERT_TRUE(spin_until([&] {
        shown_now = notifications_shown();
        return !shown_now.empty();
    })) << "no notification after " << checks << " checks";
    // Exactly one entry shows that T-1 was not announced along with T-2, whose "sample" of 0 does
    // not hold it back.
    ASSERT_EQ(shown_now.size(), 1u);
    EXPECT_EQ(shown_now[0].first, "New ticket T-2");
    // The expected body goes through the same function as the real one, so the test holds whatever
    // that function does with the & in the name.
    EXPECT_EQ(shown_now[0].second, platform::notify::body_for_server("Ada & Co \u00B7 Open", true));
}

TEST_F(ShellWindow, TheTickerWatcherSkipsWhatIsNotNewsAndTellsASignOutOnce) {
    ASSERT_TRUE(start_notification_service());

    std::mutex lock;
    nlohmann::json tickets = nlohmann::json::array({{{"id", 1}, {"number", "T-1"}, {"created_at", iso_now()}}});
    // A plain int, so it is read and written only under the lock. The count is atomic because the
    // test reads it without the lock.
    int status = 200;
    std::atomic<int> checks{0};
    tc_test::Loopback workspace;
    workspace.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(workspace_page, "text/html");
    });
    workspace.server().Get("/api/rota/tickets", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard hold(lock);
        ++checks;
        res.status = status;
        res.set_content(nlohmann::json{{"tickets", tickets}}.dump(), "application/json");
    });
    make_app({});
    auto* window = open_main(workspace.url(), false, 20);
    ASSERT_NE(window, nullptr);
    window->navigate(workspace.url());
    ASSERT_TRUE(spin_until([&] { return checks >= 1; }));
    const std::time_t now = std::time(nullptr);
    char twenty_minutes_ago[32], three_days_ago[16];
    const std::time_t earlier = now - 20 * 60, days = now - 3 * 86400;
    // gmtime returns shared storage, so each time is written out before gmtime is called again.
    std::strftime(twenty_minutes_ago, sizeof twenty_minutes_ago, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&earlier));
    std::strftime(three_days_ago, sizeof three_days_ago, "%Y-%m-%d", std::gmtime(&days));
    {
        std::lock_guard hold(lock);
        // T-7 and T-6 are news: a null customer or an unreadable creation time does not hold a
        // ticket back. T-5 is left out for its work date three days ago, T-4 for being created 20
        // minutes ago and T-3 for its sample mark.
        const nlohmann::json added = nlohmann::json::array({
            {{"id", 7}, {"number", "T-7"}, {"created_at", iso_now()}, {"customer", nullptr}},
            {{"id", 6}, {"number", "T-6"}, {"created_at", "not a time"}},
            {{"id", 5}, {"number", "T-5"}, {"created_at", iso_now()}, {"work_date", three_days_ago}},
            {{"id", 4}, {"number", "T-4"}, {"created_at", twenty_minutes_ago}},
            {{"id", 3}, {"number", "T-3"}, {"created_at", iso_now()}, {"sample", 1}},
        });
        // All five go in under one lock, so a single check finds them together and the two that
        // count share one notification, named in list order.
        tickets.insert(tickets.begin(), added.begin(), added.end());
    }
    std::vector<std::pair<std::string, std::string>> told;
    ASSERT_TRUE(spin_until([&] {
        told = notifications_shown();
        return !told.empty();
    }));
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{"2 new tickets on the Ticker", "T-7, T-6"}}));

    // Signed out: told once, however many checks find it so.
    const int before = checks;
    {
        std::lock_guard hold(lock);
        status = 401;
    }
    // Three more checks are awaited, for example 5, 6 and 7 after 4, so that the 401 is met
    // repeatedly. A notice for each of them would push the count below past two: the tickets from
    // before and one sign-out.
    ASSERT_TRUE(spin_until([&] { return checks >= before + 3; }));
    told = notifications_shown();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].first, "Signed out of MIRELAN");
}

TEST_F(ShellWindow, TheWorkspaceTellsItsNightLook) {
    tc_test::Loopback workspace;
    workspace.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(workspace_page, "text/html");
    });
    make_app({});
    auto* window = open_main(workspace.url(), false, 1);
    ASSERT_NE(window, nullptr);
    window->navigate(workspace.url());
    ASSERT_TRUE(page_shows(window, "document.title", "\"Workspace\""));
    auto& shell = app_->state<Shell>();
    EXPECT_FALSE(shell.night);
    eval(window, "document.documentElement.setAttribute('data-theme', 'night'); 0");
    // The page's change reaches the application with a delay, so the flag is polled. Going back to
    // day is tested as well, since a flag that only ever switched on would pass the first half.
    EXPECT_TRUE(spin_until([&] { return shell.night.load(); }, 10s));
    eval(window, "document.documentElement.setAttribute('data-theme', 'day'); 0");
    EXPECT_TRUE(spin_until([&] { return !shell.night.load(); }, 10s));
}

}  // namespace
