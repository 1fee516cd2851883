// The update bar in a real workspace page and the session carry on a real web view's cookie
// store, under the test display.
#include <gtest/gtest.h>
#include <httplib.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "support/gui.hpp"
#include "support/temp_dir.hpp"

#include "tallowcreek_desktop_lib/session_carry.hpp"
#include "tallowcreek_desktop_lib/shell.hpp"
#include "tallowcreek_desktop_lib/updates/app_updates.hpp"
#include "tallowcreek_desktop_lib/updates/bar_script.hpp"

#include <atomic>
#include <thread>

namespace {

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;

using tc_test::eval;
using tc_test::spin_until;

// Shared by the tests of both suites. Members are made in order, so home is in place before the
// App. The restarts counter is not set back between tests: another test that clicks the restart
// button has to count from the value it finds.
struct Env {
    tc_test::XdgHome home;
    std::unique_ptr<platform::App> app;
    std::atomic<int> restarts{0};
    std::optional<tc_test::Loopback> web;
};
Env* env = nullptr;

class UpdateBarPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SessionCarry inherits this set-up, so it runs again for that suite and returns at once
        // because env is already there. Without a display env stays null, which is what SetUp and
        // TearDown look at.
        if (env || !std::getenv("DISPLAY")) return;
        env = new Env;
        env->app = std::make_unique<platform::App>(platform::AppInfo{"com.example.updates", "Updates test", "0.2.1"},
                                                   std::vector<std::string>{"page_gui_test"});
        auto& app = *env->app;
        app.set_access([](std::string_view command, std::string_view, std::string_view) {
            return command == "update_restart";
        });
        app.set_pages([](std::string_view) -> std::optional<platform::Page> {
            return platform::Page{"text/html", "<!doctype html><title>own</title><body>own page</body>"};
        });
        // The restart is just counted, so the button can be clicked without ending the test
        // process.
        app.commands().sync("update_restart", [](const platform::ipc::Call&) -> platform::ipc::Answer {
            ++env->restarts;
            return nullptr;
        });
        auto shell = std::make_shared<Shell>();
        shell->target = *WebAddress::parse("https://rota.tallowcreek.com/");
        app.manage(shell);

        env->web.emplace("127.0.0.1", [](httplib::Server& server) {
            server.Get("/ws", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("<!doctype html><title>ws</title><body><p>workspace</p></body>", "text/html");
            });
        });
    }
    static void TearDownTestSuite() {
        // The server goes when a suite ends, and set-up does not start it again once env exists. A
        // suite that runs later cannot use workspace(); SessionCarry opens about:blank instead.
        if (env) env->web.reset();
    }
    void SetUp() override {
        if (!env) GTEST_SKIP() << "no display";
    }
    void TearDown() override {
        if (!env) return;
        // open() gives its window the label "main" each time, so the window of one test is closed
        // before the next test opens its own.
        tc_test::close_windows(*env->app);
    }

    static std::string workspace() { return env->web->url("/ws"); }

    platform::Window* open(const std::string& url, bool* loaded,
                           std::function<void(platform::Window&, platform::LoadEvent, const std::string&)> hook = {}) {
        platform::WindowOptions options{.label = "main", .url = url};
        options.on_page_load = [loaded, hook](platform::Window& w, platform::LoadEvent event, const std::string& u) {
            // The hook runs before the flag is set, so once a caller sees loaded, the hook has
            // already been called for that load.
            if (hook) hook(w, event, u);
            if (event == platform::LoadEvent::finished) *loaded = true;
        };
        auto made = env->app->create_window(std::move(options));
        EXPECT_TRUE(made) << made.error();
        // A failed window comes back as null after the failure is recorded, so callers check the
        // pointer before they use it.
        if (!made) return nullptr;
        EXPECT_TRUE(spin_until([&] { return *loaded; }));
        return *made;
    }

    static std::string bars(platform::Window* window) {
        // eval gives its result as JSON text, so a count is compared with "1", and a string comes
        // back with its quotes.
        return eval(window, "document.querySelectorAll('#tc-desktop-update').length");
    }
};

TEST_F(UpdateBarPage, TheBarIsBuiltFromNodesAndItsButtonsDoWhatTheySay) {
    bool loaded = false;
    auto* main = open(workspace(), &loaded);
    ASSERT_TRUE(main);
    eval(main, updates::bar_script("0.3.0<img src=x onerror=alert(1)>", true));
    // The bar already there stays as it is: the title read below is still the one from the first
    // call. In that title the brackets, spaces and equals signs of the version are gone, so the
    // markup ends as plain letters and no img element is made.
    eval(main, updates::bar_script("0.3.0", true));  // one bar at a time
    EXPECT_EQ(bars(main), "1");
    EXPECT_EQ(eval(main, R"((() => { const b = document.getElementById('tc-desktop-update');
        return [b.getAttribute('role'), b.firstElementChild.tagName, b.querySelector('.t strong').textContent,
                b.querySelector('.t span').textContent, b.querySelector('button.go').textContent,
                b.querySelector('button.later').textContent, b.querySelectorAll('img').length,
                getComputedStyle(b).position, getComputedStyle(b).zIndex]; })())"),
              R"(["status","STYLE","MIRELAN 0.3.0imgsrcxonerroralert1 is ready","Restart to update. It takes a few seconds.","Restart now","Later",0,"fixed","2147483647"])");

    // The closing 0 gives the script a plain value, since click() itself returns undefined. The
    // command reaches the App through the main loop, so the count is waited for and not read
    // straight away.
    eval(main, "document.querySelector('#tc-desktop-update button.go').click(); 0");
    ASSERT_TRUE(spin_until([] { return env->restarts == 1; }));
    // Once clicked, the button is disabled, so a second click cannot send the command again.
    EXPECT_EQ(eval(main, "(b => [b.textContent, b.disabled])(document.querySelector('#tc-desktop-update .go'))"),
              R"(["Updating…",true])");

    // "Later" is remembered for this version in this session, until a forced show.
    eval(main, "document.getElementById('tc-desktop-update').remove(); 0");
    eval(main, updates::bar_script("0.3.0", false));
    eval(main, "document.querySelector('#tc-desktop-update .later').click(); 0");
    EXPECT_EQ(bars(main), "0");
    EXPECT_EQ(eval(main, "sessionStorage.getItem('tc-desktop:update-later')"), "\"0.3.0\"");
    eval(main, updates::bar_script("0.3.0", false));
    EXPECT_EQ(bars(main), "0");
    // "Later" stored 0.3.0, so that version stays hidden, while 0.3.1 differs from the stored text
    // and is shown.
    eval(main, updates::bar_script("0.3.1", false));
    EXPECT_EQ(bars(main), "1");
    // Without this removal the 0.3.1 bar would still be counted below, and the forced show would
    // prove nothing.
    eval(main, "document.getElementById('tc-desktop-update').remove(); 0");
    eval(main, updates::bar_script("0.3.0", true));
    EXPECT_EQ(bars(main), "1");
}

TEST_F(UpdateBarPage, TheApplicationsOwnPagesNeverGetTheBar) {
    bool loaded = false;
    auto* main = open("index.html", &loaded);
    ASSERT_TRUE(main);
    // The script runs in the page directly and even with the forced flag, so it is the script
    // itself that declines on these pages.
    eval(main, updates::bar_script("0.3.0", true));
    EXPECT_EQ(bars(main), "0");
}

TEST_F(UpdateBarPage, EachFinishedLoadBringsTheBarBackWhileAnUpdateIsStaged) {
    auto staged = std::make_shared<updates::Updates>();
    staged->staged = updates::StagedUpdate{.release = {.version = "0.3.0"}, .staging = "x"};
    staged->env = updates::app_env(*env->app);
    env->app->manage(staged);
    bool loaded = false;
    auto* main = open(workspace(), &loaded, updates::page_load_hook(*env->app));
    ASSERT_TRUE(main);
    // The load hook's script can run after the load has finished, so the bar is waited for.
    ASSERT_TRUE(spin_until([&] { return bars(main) == "1"; }));
    eval(main, "document.querySelector('#tc-desktop-update .later').click(); 0");
    // The load callback sets this flag at each finished load, so it is cleared first; otherwise
    // the wait after the reload would end at once.
    loaded = false;
    main->reload();
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    // A bar that stays away gives nothing to wait for, so a late one gets this much time to
    // appear. The "Later" choice survives the reload because sessionStorage lasts as long as the
    // window's session.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(bars(main), "0");
    // A forced show, as a check by hand makes it, comes back despite "Later".
    updates::show_bar_everywhere(*env->app, "0.3.0");
    EXPECT_TRUE(spin_until([&] { return bars(main) == "1"; }));
}

// ---- the session carry on the web view's own cookie store ----

constexpr const char* old_host = "solutions.tallowcreek.com";
constexpr const char* live_host = "rota.tallowcreek.com";

class SessionCarry : public UpdateBarPage {
protected:
    void SetUp() override {
        UpdateBarPage::SetUp();
        // GTEST_SKIP returns from the base SetUp only, so this one has to check for itself before
        // it touches env.
        if (!env) return;
        bool loaded = false;
        main = open("about:blank", &loaded);
        ASSERT_TRUE(main);
        manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(main->native_webview()));
        // The cookie store belongs to the web context, not to the test, so both hosts are emptied
        // before anything is added.
        for (const char* host : {old_host, live_host})
            for (const auto& cookie : cookies(host)) remove(cookie);
    }

    // Equality covers these four fields. The expiry and the secure flag are not read, so a test
    // that relies on them needs further fields.
    struct Seen {
        std::string name, value, domain;
        bool http_only;
        bool operator==(const Seen&) const = default;
    };

    std::vector<Seen> cookies(const std::string& host) {
        // The optional tells "no answer yet" from an answer without cookies: the callback fills it
        // with an empty list first, which ends the wait even when the host has none.
        std::optional<std::vector<Seen>> got;
        webkit_cookie_manager_get_cookies(
            manager, ("https://" + host + "/").c_str(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<std::optional<std::vector<Seen>>*>(data);
                GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                out->emplace();
                for (GList* at = list; at; at = at->next) {
                    auto* c = static_cast<SoupCookie*>(at->data);
                    (*out)->push_back({soup_cookie_get_name(c), soup_cookie_get_value(c), soup_cookie_get_domain(c),
                                       static_cast<bool>(soup_cookie_get_http_only(c))});
                }
                // The list and its cookies belong to the caller. They are freed after their texts
                // have been copied into strings.
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            },
            &got);
        EXPECT_TRUE(spin_until([&] { return got.has_value(); }));
        auto out = got.value_or(std::vector<Seen>{});
        std::sort(out.begin(), out.end(), [](const Seen& a, const Seen& b) { return a.name < b.name; });
        return out;
    }
    void add(const char* host, const char* name, const char* value, bool http_only = true) {
        SoupCookie* cookie = soup_cookie_new(name, value, host, "/", 3600);
        // A secure cookie is given out for https addresses only, which is why cookies() asks with
        // an https address.
        soup_cookie_set_secure(cookie, TRUE);
        soup_cookie_set_http_only(cookie, http_only);
        change(cookie, true);
    }
    void remove(const Seen& seen) {
        // Deleting needs a cookie that matches the stored one, so it is rebuilt from the name,
        // value and domain that were read, with the path "/" that add() uses.
        SoupCookie* cookie = soup_cookie_new(seen.name.c_str(), seen.value.c_str(), seen.domain.c_str(), "/", -1);
        change(cookie, false);
    }
    void change(SoupCookie* cookie, bool adding) {
        bool done = false;
        auto finished = [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; };
        if (adding) webkit_cookie_manager_add_cookie(manager, cookie, nullptr, finished, &done);
        else webkit_cookie_manager_delete_cookie(manager, cookie, nullptr, finished, &done);
        // change() takes over the cookie it is given and frees it, so callers must not use it
        // afterwards.
        soup_cookie_free(cookie);
        EXPECT_TRUE(spin_until([&] { return done; }));
    }
    // The command as the dispatcher runs it: off the main thread, which keeps turning.
    Answer carried() {
        std::optional<Answer> answer;
        std::thread worker([&] { answer = carry_session(*env->app, Call{.command = "carry_session", .window = "main", .url = "tc://app/index.html"}); });
        spin_until([&] { return answer.has_value(); });
        // Joining before the answer is read makes sure the worker has finished writing it.
        worker.join();
        return *answer;
    }

    platform::Window* main = nullptr;
    WebKitCookieManager* manager = nullptr;
};

TEST_F(SessionCarry, TheSessionMovesToTheLiveHostAndOnlyItsTwoCookies) {
    add(old_host, "hq_session", "s-old");
    add(old_host, "tc_company", "c-old", false);
    add(old_host, "other", "o");
    EXPECT_EQ(carried(), Answer("moved"));
    // Each cookie keeps its value and its own http-only flag, true for one and false for the
    // other; the domain alone changes. "other" stays at the old host.
    EXPECT_EQ(cookies(live_host), (std::vector<Seen>{{"hq_session", "s-old", live_host, true},
                                                     {"tc_company", "c-old", live_host, false}}));
    EXPECT_EQ(cookies(old_host), (std::vector<Seen>{{"other", "o", old_host, true}}));
    // Nothing is left to carry the second time.
    EXPECT_EQ(carried(), Answer("not signed in at the old address"));
}

TEST_F(SessionCarry, WhatTheLiveHostHasIsKeptAndTheOldCookiesGoAnyway) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> live;
        Answer answer;
        std::vector<Seen> live_after;
    };
    // A cookie the live host already has wins over the old one. With a live session only,
    // tc_company is still carried over, so the answer is "moved"; with both present nothing is
    // carried, and the answer says so. The old host ends up empty either way.
    const std::vector<Case> cases = {
        {"session only", {{"hq_session", "s-live"}}, Answer("moved"),
         {{"hq_session", "s-live", live_host, true}, {"tc_company", "c-old", live_host, true}}},
        {"both", {{"hq_session", "s-live"}, {"tc_company", "c-live"}}, Answer("already signed in at the new address"),
         {{"hq_session", "s-live", live_host, true}, {"tc_company", "c-live", live_host, true}}},
    };
    for (const auto& c : cases) {
        // The case before leaves its cookies on the live host, where they would change what this
        // one carries.
        for (const char* host : {old_host, live_host})
            for (const auto& cookie : cookies(host)) remove(cookie);
        add(old_host, "hq_session", "s-old");
        add(old_host, "tc_company", "c-old");
        for (auto [name, value] : c.live) add(live_host, name, value);
        EXPECT_EQ(carried(), c.answer) << c.name;
        EXPECT_EQ(cookies(live_host), c.live_after) << c.name;
        EXPECT_TRUE(cookies(old_host).empty()) << c.name;
    }
}

TEST_F(SessionCarry, WithoutASessionAtTheOldHostNothingIsTouched) {
    // hq_session decides whether there is a session at all: with tc_company alone nothing is
    // copied, and the old cookie is not removed either.
    add(old_host, "tc_company", "c-old");
    EXPECT_EQ(carried(), Answer("not signed in at the old address"));
    EXPECT_EQ(cookies(old_host).size(), 1u);
    EXPECT_TRUE(cookies(live_host).empty());
}

}  // namespace
