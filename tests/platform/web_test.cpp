// Real web views on the test display (scripts/test runs ctest under xvfb-run with a window
// manager and a session bus), with a loopback HTTP server where a remote page is needed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "config/access.hpp"
#include "config/pages.hpp"
#include "platform/app.hpp"
#include "support/gui.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

using tc_test::eval;
using tc_test::Loopback;
using tc_test::spin_until;

// Test pages on the app scheme; the real embedded pages are reached under their own keys.
const std::map<std::string, std::string> test_pages = {
    {"/call.html", R"(<!doctype html><title>wait</title><script>
      const ipc = window.__TC_IPC__;
      if (!ipc) { document.title = 'no bridge'; } else {
        Promise.allSettled([ipc.invoke('desk_question', {n: 1}), ipc.invoke('desk_view'), ipc.invoke('nope', {})])
          .then(r => { document.title = JSON.stringify(r.map(x => x.status === 'fulfilled' ? {ok: x.value} : {no: x.reason})); });
      }
    </script>)"},
    {"/plain.html", "<!doctype html><title>wait</title><p id=probe>served</p>"},
    {"/styled.html", "<!doctype html><title>styled</title><link rel=stylesheet href=\"probe.css\">"},
    {"/probe.css", "body { margin: 7px; }"},
};

// Holds what the tests of this suite share. The home is a member ahead of the app, so it exists
// before the app is made and would outlast it.
struct Env {
    tc_test::XdgHome home;
    std::unique_ptr<platform::App> app;
    std::map<std::string, int> calls;  // command → times run
};

// Stays null when there is no display, and SetUp and TearDown take that as the sign to do nothing
// further.
Env* env = nullptr;

// One App serves all the tests of the suite, while the windows belong to a single test. Closing
// them after each test frees labels such as "main" for the next one.
class Web : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        env = new Env;
        env->app = std::make_unique<platform::App>(platform::AppInfo{"com.example.webtest", "Web test", "0.0.1"},
                                                   std::vector<std::string>{"web_test"});
        auto& app = *env->app;
        app.set_access(config::allowed);
        // Test pages are looked up first, so a test key would hide an embedded page with the same
        // path. Keys begin with a slash, and an empty result means that nothing is served.
        app.set_pages([](std::string_view path) -> std::optional<platform::Page> {
            if (auto found = test_pages.find(std::string(path)); found != test_pages.end())
                return platform::Page{path.ends_with(".css") ? "text/css" : "text/html", found->second};
            if (auto page = config::page(path)) return platform::Page{page->content_type, page->bytes};
            return std::nullopt;
        });
        for (const char* name : {"desk_question", "desk_view", "desk_state"}) {
            // The answer repeats what the registry was told about the caller, which lets a test
            // check the window and the address a call was credited to. The name is captured by
            // value, since the loop variable changes.
            app.commands().sync(name, [name](const platform::ipc::Call& call) -> platform::ipc::Answer {
                // Counted only when the command really runs, so a count of 0 shows that a call was
                // refused before it got this far.
                ++env->calls[name];
                return nlohmann::json{{"label", call.caller.window_label}, {"url", call.caller.url}, {"args", call.args}};
            });
        }
        // Answered from another thread, as the shell's asynchronous commands are.
        app.commands().async("desk_scan", [](platform::ipc::Call call, platform::ipc::Reply reply) {
            ++env->calls["desk_scan"];
            // The thread is detached, so the handler returns before the answer may be ready. The
            // lambda is mutable because answering changes the reply it has taken over.
            std::thread([call = std::move(call), reply = std::move(reply)]() mutable {
                reply.ok(call.args.value("echo", std::string()));
            }).detach();
        });
    }

    void SetUp() override {
        // A skip in SetUp leaves out the test body but TearDown still runs, which is why that has
        // a null check of its own.
        if (!env) GTEST_SKIP() << "no display";
        env->calls.clear();
    }

    void TearDown() override {
        if (!env) return;
        tc_test::close_windows(*env->app);
    }

    // Returns null after recording the failure, and since EXPECT does not stop the test, callers
    // must assert on the pointer before using it.
    platform::Window* open(platform::WindowOptions options) {
        options.visible = true;
        auto made = env->app->create_window(std::move(options));
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    }

    // Waits for the page to set a title that ready() accepts (by default: any but "wait").
    static std::string title_of(platform::Window* window, const std::function<bool(const std::string&)>& ready = {}) {
        // The result of the wait is not checked: when time runs out, the last title seen is
        // returned and the caller's comparison fails with that text.
        std::string title;
        spin_until([&] {
            // The web view owns this string and gives null while there is no title, so it is
            // copied on each round and null becomes empty.
            const char* now = webkit_web_view_get_title(window->native_webview());
            title = now ? now : "";
            return ready ? ready(title) : !title.empty() && title != "wait";
        });
        return title;
    }
};

TEST_F(Web, BridgeAnswersTheAppPagesAndTheTableRefusesTheAskWindow) {
    auto* main = open({.label = "main", .title = "main", .url = "call.html"});
    auto* ask = open({.label = "ask", .title = "ask", .url = "call.html"});
    ASSERT_TRUE(main && ask);

    // "main" on its own page may not call the small windows' commands.
    auto main_result = nlohmann::json::parse(title_of(main));
    EXPECT_EQ(main_result[0]["no"], "Command desk_question not allowed by ACL");
    EXPECT_EQ(main_result[1]["no"], "Command desk_view not allowed by ACL");
    // No command named nope is registered, yet the text is the refusal and not "not found", so
    // access is checked before the command is looked up.
    EXPECT_EQ(main_result[2]["no"], "Command nope not allowed by ACL");

    // "ask" may call desk_question; desk_view is the Computer access window's.
    auto ask_result = nlohmann::json::parse(title_of(ask));
    EXPECT_EQ(ask_result[0]["ok"]["label"], "ask");
    EXPECT_EQ(ask_result[0]["ok"]["url"], "tc://app/call.html");
    EXPECT_EQ(ask_result[0]["ok"]["args"], nlohmann::json({{"n", 1}}));
    EXPECT_EQ(ask_result[1]["no"], "Command desk_view not allowed by ACL");
    EXPECT_EQ(ask_result[2]["no"], "Command nope not allowed by ACL");

    // Both windows made this call, but only the one from "ask" was let through, hence 1 and not 2.
    EXPECT_EQ(env->calls["desk_question"], 1);
    EXPECT_EQ(env->calls["desk_view"], 0);
}

TEST_F(Web, AppSchemeServesPagesByExactPathAndViewersHaveNoBridge) {
    std::vector<std::string> finished;
    auto* viewer = open({.label = "view-0",
                         .title = "viewer",
                         .url = "tc://app/plain.html",
                         .bridge = false,
                         .on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string& url) {
                             if (event == platform::LoadEvent::finished) finished.push_back(url);
                         }});
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(spin_until([&] { return !finished.empty(); }));
    // eval gives the result as JSON text, so a string comes back with its quotation marks.
    EXPECT_EQ(eval(viewer, "document.getElementById('probe').textContent"), "\"served\"");
    EXPECT_EQ(eval(viewer, "typeof window.__TC_IPC__"), "\"undefined\"");
    EXPECT_EQ(eval(viewer, "typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tc_ipc)"),
              "\"undefined\"");

    // A style sheet is found by its relative name and applied.
    finished.clear();
    viewer->navigate("tc://app/styled.html");
    ASSERT_TRUE(spin_until([&] { return !finished.empty(); }));
    EXPECT_EQ(eval(viewer, "getComputedStyle(document.body).marginTop"), "\"7px\"");

    // The real embedded pages come from the table.
    finished.clear();
    viewer->navigate("tc://app/computer.html");
    ASSERT_TRUE(spin_until([&] { return !finished.empty(); }));
    EXPECT_EQ(eval(viewer, "document.contentType + ' ' + document.characterSet"), "\"text/html UTF-8\"");
    EXPECT_EQ(eval(viewer, "location.href"), "\"tc://app/computer.html\"");
    // Storage needs a proper origin, which a custom scheme does not have by itself. An exception
    // is turned into text, so a failure shows its reason in the comparison.
    EXPECT_EQ(eval(viewer, "(() => { try { localStorage.setItem('k', 'v'); return localStorage.getItem('k'); } catch (e) { return String(e); } })()"), "\"v\"");

    // Only an exact key on the app host is served; the address is normalised first.
    struct Case {
        const char* url;
        bool served;
    };
    // The query, the fragment and "./" are gone before the lookup, so the first two addresses
    // reach the key /plain.html. A trailing slash, other letter case, a doubled slash or another
    // host does not match.
    const Case cases[] = {
        {"tc://app/plain.html?x=1#top", true}, {"tc://app/./plain.html", true},
        {"tc://app/plain.html/", false},       {"tc://app/PLAIN.html", false},
        {"tc://app//plain.html", false},       {"tc://other/plain.html", false},
        {"tc://app/nothing.html", false},
    };
    for (const auto& c : cases) {
        // A refused address leaves the page that was there, so that page loses its mark first.
        eval(viewer, "document.getElementById('probe')?.remove(); 0");
        finished.clear();
        viewer->navigate(c.url);
        ASSERT_TRUE(spin_until([&] { return !finished.empty(); }));
        EXPECT_EQ(eval(viewer, "String(document.getElementById('probe') !== null)"), c.served ? "\"true\"" : "\"false\"")
            << c.url;
    }
}

TEST_F(Web, IframesOfAnotherOriginCannotPostAndRemotePagesStayOutOfTheAppScheme) {
    Loopback web;
    // The same server is reached under another host name, which makes the frame a different origin
    // from the page that holds it.
    const std::string frame_url = web.url("/frame", "localhost");
    web.server().Get("/top", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<!doctype html><title>wait</title><script>
          window.__TC_IPC__.invoke('desk_state', {}).then(v => { window.top_answer = v; });
          window.addEventListener('message', e => { window.frame_report = e.data; });
        </script><iframe src=")" + frame_url + R"("></iframe>)", "text/html");
    });
    // The frame tries each way to the bridge: the script object, the native handler, the parent's
    // object, and call events sent to its own document and to the parent's. Whatever throws is
    // noted as blocked, and the report goes out by postMessage, which works across origins.
    web.server().Get("/frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<!doctype html><script>
          const report = {};
          report.bridge = typeof window.__TC_IPC__;
          report.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tc_ipc);
          report.init = typeof window.__probe_init;
          try { report.parent = typeof parent.__TC_IPC__.invoke; } catch (e) { report.parent = 'blocked'; }
          document.dispatchEvent(new CustomEvent('tc-ipc:call',
            { detail: JSON.stringify({ id: 1, command: 'desk_state', args: {} }) }));
          try { parent.document.dispatchEvent(new CustomEvent('tc-ipc:call',
            { detail: JSON.stringify({ id: 2, command: 'desk_state', args: {} }) })); report.reach = 'reached'; }
          catch (e) { report.reach = 'blocked'; }
          parent.postMessage(JSON.stringify(report), '*');
        </script>)", "text/html");
    });
    // The page first heads for the app scheme and 300 ms later for /after. Arriving there shows
    // that the first move was refused and that the page went on running its timer.
    web.server().Get("/leave", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<!doctype html><title>leave</title><script>
          location.href = 'tc://app/plain.html';
          setTimeout(() => { location.href = '/after'; }, 300);
        </script>)", "text/html");
    });
    web.server().Get("/after", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>after</title>", "text/html");
    });

    std::vector<std::string> loaded;
    auto* main = open({.label = "main",
                       .title = "main",
                       .url = web.url("/top"),
                       .init_scripts = {"window.__probe_init = true;"},
                       .on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string& url) {
                           if (event == platform::LoadEvent::finished) loaded.push_back(url);
                       }});
    ASSERT_TRUE(main);
    // The frame's report and the answer to the top page's own call arrive separately and in no
    // fixed order, so each has its own wait.
    ASSERT_TRUE(spin_until([&] { return eval(main, "typeof window.frame_report") == "\"string\""; }));
    ASSERT_TRUE(spin_until([&] { return eval(main, "typeof window.top_answer") == "\"object\""; }));
    // Parsed twice because the report is a JSON string inside JSON: the outer parse gives the text
    // the frame posted, the inner one its fields.
    auto report = nlohmann::json::parse(nlohmann::json::parse(eval(main, "window.frame_report")).get<std::string>());
    EXPECT_EQ(report["bridge"], "undefined");
    EXPECT_EQ(report["handler"], "undefined");
    EXPECT_EQ(report["init"], "undefined");
    EXPECT_EQ(report["parent"], "blocked");
    EXPECT_EQ(report["reach"], "blocked");
    // The init script did run in the top page, so its absence from the frame above is not simply a
    // script that never ran.
    EXPECT_EQ(eval(main, "window.__probe_init"), "true");
    auto answer = nlohmann::json::parse(eval(main, "window.top_answer"));
    EXPECT_EQ(answer["label"], "main");
    EXPECT_EQ(answer["url"], web.url("/top"));
    // Only the top page's own call ran.
    EXPECT_EQ(env->calls["desk_state"], 1);

    // A remote page that tries to go to the app scheme stays where it is.
    main->navigate(web.url("/leave"));
    ASSERT_TRUE(spin_until([&] { return main->url() == web.url("/after"); }));
    // This list holds every finished load since the window opened, so even a brief stop at an app
    // page would show up here.
    for (const auto& url : loaded) EXPECT_FALSE(url.starts_with("tc:")) << url;
}

TEST_F(Web, APageBroughtBackFromTheHistoryCallsAgainAsItself) {
    Loopback web;
    // The handler keeps its own copy of html, because it runs on requests that come after this
    // helper has returned.
    const auto page = [&web](const std::string& path, const std::string& html) {
        web.server().Get(path, [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); });
    };
    // The pageshow event has persisted set only when the page is restored from the cache. ask()
    // clears the old answer first, so the second round cannot read the one from the first.
    page("/a", R"(<!doctype html><title>a</title><script>
      addEventListener('pageshow', (e) => { if (e.persisted) window.restored = true; });
      window.ask = () => { window.answer = undefined;
        window.__TC_IPC__.invoke('desk_state', {}).then(v => { window.answer = v; }, e => { window.answer = 'refused: ' + e; }); };
    </script>)");
    page("/b", "<!doctype html><title>b</title>");
    auto* main = open({.label = "main", .title = "main", .url = web.url("/a")});
    ASSERT_TRUE(main);
    ASSERT_TRUE(spin_until([&] { return main->url() == web.url("/a"); }));
    // The second round restores a page that has been restored before, so the bridge must survive
    // more than one trip.
    for (int round = 0; round < 2; ++round) {
        // The engine keeps only a page that finished loading for Back.
        ASSERT_TRUE(spin_until([&] { return eval(main, "document.readyState") == "\"complete\""; }, 10s)) << round;
        // Leaving from inside the page makes a history entry, which history.back() needs. The
        // closing 0 gives eval a plain value to return.
        eval(main, "location.href = '/b'; 0");
        ASSERT_TRUE(spin_until([&] { return main->url() == web.url("/b"); }));
        eval(main, "history.back(); 0");
        ASSERT_TRUE(spin_until([&] { return main->url() == web.url("/a"); }));
        // Shown again from the page cache, not loaded anew.
        EXPECT_EQ(eval(main, "window.restored === true"), "true") << round;
        eval(main, "window.ask(); 0");
        ASSERT_TRUE(spin_until([&] { return eval(main, "typeof window.answer") != "\"undefined\""; }, 10s)) << round;
        auto answer = nlohmann::json::parse(eval(main, "window.answer"));
        // A refused call leaves a "refused: " string in window.answer, so anything but an object
        // here means the bridge did not know the page again.
        ASSERT_TRUE(answer.is_object()) << answer.dump();
        EXPECT_EQ(answer["label"], "main");
        // The call must be credited to /a, the page now shown, and not to /b, which was loaded
        // last.
        EXPECT_EQ(answer["url"], web.url("/a"));
    }
    EXPECT_EQ(env->calls["desk_state"], 2);
}

TEST_F(Web, NewWindowsAreRelatedToTheirOpenerAndViewersGetNoBridge) {
    Loopback web;
    web.server().Get("/opener", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>opener</title>", "text/html");
    });
    web.server().Get("/popup", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>popup</title><p id=probe>popup</p>", "text/html");
    });
    std::vector<std::string> asked;
    bool opener_loaded = false;
    platform::Window* viewer = nullptr;
    bool viewer_loaded = false;
    auto* main = open({.label = "main",
                       .title = "main",
                       .url = web.url("/opener"),
                       .on_new_window = [&](platform::Window&, const platform::NewWindowRequest& request) {
                           asked.push_back(request.url);
                           auto made = env->app->create_window(
                               {.label = "view-0",
                                .title = "viewer",
                                .size = {1100, 800},
                                .bridge = false,
                                .opener = request.opener,
                                .on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string&) {
                                    // Once true it stays true, so later load events of other kinds
                                    // cannot undo it before the wait looks.
                                    viewer_loaded = viewer_loaded || event == platform::LoadEvent::finished;
                                }});
                           viewer = made ? *made : nullptr;
                           return viewer;
                       },
                       .on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string&) {
                           opener_loaded = opener_loaded || event == platform::LoadEvent::finished;
                       }});
    ASSERT_TRUE(main);
    // The script below opens windows without a click, which the engine would block as a popup
    // without this setting.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(main->native_webview()),
                                                                  TRUE);
    ASSERT_TRUE(spin_until([&] { return opener_loaded; }));
    // A remote page cannot open the app scheme in a new window either.
    eval(main, "window.open('tc://app/plain.html'); window.popup = window.open('/popup', '', 'width=500,height=400'); 0");
    ASSERT_TRUE(spin_until([&] { return viewer_loaded; }));
    // Two windows were asked for but only one reached the hook, so the app address was turned down
    // before the hook was called.
    EXPECT_EQ(asked, std::vector<std::string>{web.url("/popup")});
    ASSERT_EQ(env->app->window("view-0"), viewer);
    EXPECT_EQ(viewer->url(), web.url("/popup"));
    EXPECT_EQ(eval(viewer, "document.getElementById('probe').textContent"), "\"popup\"");
    EXPECT_EQ(eval(viewer, "window.opener !== null"), "true");
    // A page opened from a window shares its scripts, but its calls are its own window's, and
    // a viewer may call nothing; the opener's calls go on working.
    viewer->evaluate("window.__TC_IPC__.invoke('desk_state', {}).then(v => document.title = 'ran', e => document.title = e)");
    // The default test would accept the present title "popup" at once, so this one waits for the
    // title to change to the outcome of the call.
    EXPECT_EQ(title_of(viewer, [](const std::string& t) { return t != "popup"; }), "Command desk_state not allowed by ACL");
    main->evaluate("window.__TC_IPC__.invoke('desk_state', {}).then(v => document.title = v.label, e => document.title = e)");
    EXPECT_EQ(title_of(main, [](const std::string& t) { return t != "opener"; }), "main");
    // Two calls were made and one counted: the opener's ran and the viewer's did not.
    EXPECT_EQ(env->calls["desk_state"], 1);
    EXPECT_EQ(eval(main, "window.popup.location.pathname"), "\"/popup\"");
    // The 500 by 400 asked for by window.open replaces the 1100 by 800 given at creation. The size
    // is waited for because a window is resized some time after the request.
    ASSERT_TRUE(spin_until([&] { return viewer->size().width == 500; }));
    EXPECT_EQ(viewer->size().height, 400);
}

TEST_F(Web, DownloadsGoWhereTheHookSays) {
    Loopback web;
    web.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>page</title><a id=get href=\"/report.csv\">get</a>", "text/html");
    });
    web.server().Get("/report.csv", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"report 1.csv\"");
        res.set_content("a,b\n1,2\n", "text/csv");
    });
    tc_test::TempDir staging;
    std::vector<platform::DownloadRequest> requested;
    std::vector<platform::DownloadFinished> done;
    bool loaded = false;
    auto* main = open({.label = "main",
                       .title = "main",
                       .url = web.url("/page"),
                       .on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string&) {
                           loaded = loaded || event == platform::LoadEvent::finished;
                       },
                       .on_download = [&](platform::Window&, const platform::DownloadRequest& request)
                           -> std::optional<std::filesystem::path> {
                           requested.push_back(request);
                           return staging.path() / request.proposed.filename();
                       },
                       .on_download_finished = [&](const platform::DownloadFinished& finished) {
                           done.push_back(finished);
                       }});
    ASSERT_TRUE(main);
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    eval(main, "document.getElementById('get').click(); 0");
    // The file is read only after the finished hook has run, so its content is complete by then.
    ASSERT_TRUE(spin_until([&] { return !done.empty(); }));
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].url, web.url("/report.csv"));
    // The name comes from the Content-Disposition header, "report 1.csv", and not from the
    // address, which ends in report.csv. The folder is the default one under the test home.
    EXPECT_EQ(requested[0].proposed, env->home.path() / "Downloads" / "report 1.csv");
    EXPECT_TRUE(done[0].ok);
    EXPECT_EQ(done[0].path, staging.path() / "report 1.csv");
    // GLib allocates the buffer, so it has to be released with g_free.
    gchar* content = nullptr;
    ASSERT_TRUE(g_file_get_contents(done[0].path.c_str(), &content, nullptr, nullptr));
    EXPECT_STREQ(content, "a,b\n1,2\n");
    g_free(content);
}

// Runs in a process of its own, so this is the first window and the web context is made here.
TEST_F(Web, ALinkAtTheCookieStoreIsNotFollowedAndCookiesLastForThisRunOnly) {
    const auto store = env->home.path() / "data" / "com.example.webtest" / "web" / "cookies.sqlite";
    const auto elsewhere = env->home.path() / "shared" / "cookies.sqlite";
    std::filesystem::create_directories(store.parent_path());
    std::filesystem::create_directories(elsewhere.parent_path());
    // The link's target does not exist but its folder does. Following the link would therefore
    // create the file, which the last check of this test would notice.
    std::filesystem::create_symlink(elsewhere, store);
    Loopback web;
    web.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        // Max-Age makes this a lasting cookie, the kind that would be written to a store. A
        // session cookie would prove nothing about the file.
        res.set_header("Set-Cookie", "signed=in; Path=/; Max-Age=3600");
        res.set_content("<!doctype html><title>wait</title><script>document.title = document.cookie</script>",
                        "text/html");
    });
    // The capture must begin before the first window opens, because the message is written while
    // the web context is being set up.
    testing::internal::CaptureStderr();
    auto* main = open({.label = "main", .title = "main", .url = web.url("/page")});
    ASSERT_TRUE(main);
    // The page copies document.cookie into its title, so this shows that cookies still work in
    // memory without a store.
    EXPECT_EQ(title_of(main), "signed=in");
    // The web engine's own processes share this standard error and may add warnings of theirs.
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("The cookie store " + store.string() + " is not a file, so sign-ins last until the app quits.\n"),
              std::string::npos) << told;
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_F(Web, CloseAsksFirstAndWindowsReportTheirScreen) {
    // The close hook returns keep, and true holds the window open. The test changes it between the
    // two closings to cover both answers.
    bool keep = true;
    int asked = 0;
    std::vector<platform::WindowEvent> events;
    auto* main = open({.label = "main",
                       .title = "main",
                       .url = "tc://app/plain.html",
                       .size = {640, 480},
                       .on_close_requested = [&](platform::Window&) {
                           ++asked;
                           return keep;
                       },
                       .on_event = [&](platform::Window&, platform::WindowEvent event) { events.push_back(event); }});
    ASSERT_TRUE(main);
    // The window must be on the display before it is asked which monitor it is on.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main->native_window())); }));
    auto screen = main->monitor();
    ASSERT_TRUE(screen);
    EXPECT_GT(screen->geometry.width, 0);
    // Panels can take space from the work area but not add any, so the whole screen is at least as
    // high.
    EXPECT_GE(screen->geometry.height, screen->work_area.height);
    EXPECT_EQ(main->size().width, 640);
    // Dark comes first and light second, so the setting is seen to change in both directions
    // whatever it was at the start.
    for (auto theme : {platform::Theme::dark, platform::Theme::light}) {
        main->set_theme(theme);
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        EXPECT_EQ(dark == TRUE, theme == platform::Theme::dark);
    }

    main->close();
    // The hook is reached through the main loop, so the request has to be waited for.
    ASSERT_TRUE(spin_until([&] { return asked == 1; }));
    EXPECT_EQ(env->app->window("main"), main);  // kept open by the hook

    keep = false;
    main->close();
    main->close();  // asked twice before it closes: still one request
    ASSERT_TRUE(spin_until([&] { return env->app->window("main") == nullptr; }));
    EXPECT_EQ(events.back(), platform::WindowEvent::destroyed);
    // One request came from the refused close, and one from the two calls that followed it.
    EXPECT_EQ(asked, 2);
}

TEST_F(Web, AsynchronousAnswersComeBackFromOtherThreads) {
    bool loaded = false;
    auto* main = open({.label = "main",
                       .title = "main",
                       .url = "tc://app/plain.html",
                       .on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string&) {
                           loaded = loaded || event == platform::LoadEvent::finished;
                       }});
    ASSERT_TRUE(main);
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    // Three calls are under way at once and their threads may finish in any order, but Promise.all
    // keeps the order of the calls. The accented letter shows that text outside ASCII survives the
    // trip both ways.
    main->evaluate(
        "Promise.all([1, 2, 3].map(n => window.__TC_IPC__.invoke('desk_scan', {echo: 'é' + n})))"
        ".then(v => document.title = v.join(','), e => document.title = 'failed: ' + e)");
    EXPECT_EQ(title_of(main), "é1,é2,é3");
    EXPECT_EQ(env->calls["desk_scan"], 3);

    // Work handed over from other threads runs on the main thread, in the order it was given.
    std::vector<int> order;
    std::vector<bool> on_main;
    // The thread is joined before the main loop runs again, so on_main must queue the work and not
    // wait for it, or both threads would hang. The index is captured by value, because the loop
    // has ended by the time the work runs.
    std::thread([&] {
        for (int i = 0; i < 3; ++i) env->app->on_main([&, i] {
            order.push_back(i);
            on_main.push_back(platform::App::is_main_thread());
        });
    }).join();
    // The queued work runs on this thread while it spins, so the two lists need no lock.
    ASSERT_TRUE(spin_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

}  // namespace
