// Hostile frames and pages in the real web view: what they try to hand to the desktop reaches
// a logging handler that the test's own home registers for every scheme involved, through the
// system's real default-handler lookup.
#include "tallowcreek_desktop_lib/navigation_handlers.hpp"
#include "tallowcreek_desktop_lib/shell.hpp"

#include "support/gui.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <sstream>

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;

namespace {

using tc_test::eval;
using tc_test::spin_for;
using tc_test::spin_until;

// http and https are in the list so that a web address handed out lands in the log too instead of
// starting a browser.
const char* const schemes[] = {"ssh", "mailto", "vnc", "foo", "irc", "tel", "http", "https"};

// What a loopback server was asked, as "METHOD /path body".
struct Seen {
    // Requests are recorded on the server's threads while the test reads them from its own, so
    // each access takes this lock.
    std::mutex lock;
    std::vector<std::string> requests;

    // The body is added only when there is one, so a plain request reads "GET /ad-moved" with no
    // trailing space and a form reads "POST /paid card=4242&name=A+B".
    void add(const httplib::Request& req) {
        std::lock_guard hold(lock);
        requests.push_back(req.method + " " + req.path + (req.body.empty() ? "" : " " + req.body));
    }
    bool has(const std::string& request) {
        std::lock_guard hold(lock);
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    }
    // Looser than has(): it matches under either method and also longer paths that begin with this
    // one. That suits checks that nothing was asked for.
    bool any_for(const std::string& path) {
        std::lock_guard hold(lock);
        return std::any_of(requests.begin(), requests.end(),
                           [&](const std::string& r) { return r.find(" " + path) != std::string::npos; });
    }
};

// The handlers outlive this call, so they hold their own copy of the pages and a share of the
// record.
std::function<void(httplib::Server&)> serving(std::shared_ptr<Seen> seen, std::map<std::string, std::string> pages) {
    return [seen, pages](httplib::Server& server) {
        const auto answer = [seen, pages](const httplib::Request& req, httplib::Response& res) {
            seen->add(req);
            auto page = pages.find(req.path);
            // "-> address" sends the browser on there.
            if (page != pages.end() && page->second.starts_with("-> ")) return res.set_redirect(page->second.substr(3));
            // An unlisted path gets a small page instead of an error, so targets such as
            // /ad-moved, /signed-in and /paid need no entry of their own.
            res.set_content(page == pages.end() ? "<!doctype html><title>other</title>" : page->second, "text/html");
        };
        server.Get(".*", answer);
        server.Post(".*", answer);
    };
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp here with app_ still null, which is why TearDown tests it.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        // The handler files are written before the app exists, so no lookup by the app can come
        // ahead of them.
        register_logging_handler();
        app_ = std::make_unique<platform::App>(
            platform::AppInfo{"com.tallowcreek.desktop.framestest", "MIRELAN", "0.2.1"}, std::vector<std::string>{"frames"});
        app_->manage(std::make_shared<Shell>());
    }

    void TearDown() override {
        if (app_) tc_test::close_windows(*app_, 10s);
    }

    // Every scheme above opens with a script that writes the address it was given to a log.
    void register_logging_handler() {
        // The quoted "$1" keeps the address in one piece, and printf with a fixed format writes it
        // as it is. Appending makes the log a list with one line for each hand-out, which
        // handed_out() splits again.
        const auto handler = home_.write("bin/log-handler", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
        chmod(handler.c_str(), 0755);
        // One loop feeds two formats: a single list split by semicolons for the desktop entry's
        // MimeType, and one line per scheme for mimeapps.list. For ssh these are
        // "x-scheme-handler/ssh;" and "x-scheme-handler/ssh=tc-log-handler.desktop".
        std::string types;
        std::string defaults = "[Default Applications]\n";
        for (const char* scheme : schemes) {
            types += std::string("x-scheme-handler/") + scheme + ";";
            defaults += std::string("x-scheme-handler/") + scheme + "=tc-log-handler.desktop\n";
        }
        // The %u is replaced by the single address being opened, which becomes the script's "$1".
        // The file name has to match the one written into the defaults.
        home_.write("data/applications/tc-log-handler.desktop",
                    "[Desktop Entry]\nType=Application\nName=Log\nNoDisplay=true\nExec=" + handler.string() +
                        " %u\nMimeType=" + types + "\n");
        home_.write("config/mimeapps.list", defaults);
    }

    // The log is written by a separate process, so a line can appear some time after the web view
    // decided. Tests therefore poll this, or wait a while before they claim that nothing came.
    std::vector<std::string> handed_out() const {
        std::istringstream lines(tc_test::read_file(log_));
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }

    // On failure this records the error and returns null, so callers assert on the result before
    // using it.
    platform::Window* open_main(const std::string& url) {
        platform::WindowOptions options;
        options.label = "main";
        options.title = "MIRELAN";
        options.url = url;
        // The handlers go into the options, so this has to come before create_window takes them.
        // watch_main_navigation needs the finished window and comes after.
        add_main_window_handlers(*app_, options);
        auto made = app_->create_window(std::move(options));
        EXPECT_TRUE(made) << made.error();
        if (!made) return nullptr;
        watch_main_navigation(*app_, **made, true);
        EXPECT_TRUE(spin_until([&] { return (*made)->url() == url; }));
        return *made;
    }

    // Order matters: the runtime directory and the log path are built from home_, so it comes
    // first. Members are destroyed in reverse, so the app goes before the servers and the home
    // directory it uses.
    tc_test::XdgHome home_;
    tc_test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (home_.str() + "/run").c_str()};
    std::filesystem::path log_ = home_.path() / "handed-out.log";
    std::shared_ptr<Seen> outside_seen_ = std::make_shared<Seen>();
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    std::unique_ptr<tc_test::Loopback> outside_;
    std::unique_ptr<tc_test::Loopback> workspace_;
    std::unique_ptr<platform::App> app_;

    // An outside host serves `outside_pages`; the workspace at 127.0.0.1 serves `pages`, in
    // which "OUTSIDE" stands for the outside server's address.
    void serve(std::map<std::string, std::string> outside_pages, std::map<std::string, std::string> pages) {
        // The outside server starts first because its address has to be written into the
        // workspace's pages before they are served.
        outside_ = std::make_unique<tc_test::Loopback>("127.0.0.2", serving(outside_seen_, std::move(outside_pages)));
        const std::string outside = outside_->url("");
        // Each search starts from the beginning again, so a page may name OUTSIDE several times.
        // The 7 is the length of that word: 'OUTSIDE/ad' becomes the outside server's address
        // followed by /ad.
        for (auto& [path, html] : pages)
            for (auto at = html.find("OUTSIDE"); at != std::string::npos; at = html.find("OUTSIDE"))
                html.replace(at, 7, outside);
        workspace_ = std::make_unique<tc_test::Loopback>("127.0.0.1", serving(seen_, std::move(pages)));
    }
};

TEST_F(Frames, FramesOfAWorkspacePageHandNothingToTheDesktop) {
    // The frame first tries irc and moves itself 300 ms later. The request for /ad-moved therefore
    // proves that its script ran and that the frame still worked after the irc attempt.
    serve({{"/ad", "<!doctype html><script>location.href = 'irc://irc.example/x';"
                   "setTimeout(() => { location.href = '/ad-moved'; }, 300);</script>"}},
          {{"/framed", "<!doctype html><title>framed</title>"
                       "<iframe src='OUTSIDE/ad'></iframe><iframe src='ssh://host.example/x'></iframe>"
                       "<iframe src='mailto:a@example.com?attach=/etc/passwd'></iframe>"
                       "<iframe src='vnc://host.example'></iframe>"
                       "<iframe src='foo:bar'></iframe>"},
           {"/page", "<!doctype html><title>page</title>"}});
    auto* main = open_main(workspace_->url("/framed"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(spin_until([&] { return outside_seen_->has("GET /ad-moved"); }));
    // Leaves time for a wrongly started handler to write its line, since an empty log straight
    // away would prove little.
    spin_for(500ms);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(handed_out().empty()) << handed_out().front();
    EXPECT_EQ(main->url(), workspace_->url("/framed"));

    // The handler is live: the same address from the page itself, clicked, does reach it.
    eval(main, "(() => { const a = document.createElement('a'); a.href = 'ssh://host.example/x';"
               " document.body.append(a); a.click(); })(); 0");
    ASSERT_TRUE(spin_until([&] { return !handed_out().empty(); }, 20s));
    // An exact match: the one line is from the click, so none of the frames' addresses arrived
    // late.
    EXPECT_EQ(handed_out(), std::vector<std::string>{"ssh://host.example/x"});
}

TEST_F(Frames, WhatAPageStartsOnItsOwnLeavesOnlyForWebMailAndPhone) {
    // Three tries without a click, spaced 200 ms apart so that one has been decided before the
    // next starts. The vnc address is dropped. The mailto keeps its subject but loses attach and
    // Attachment, so the names are matched without regard to case. The tel address passes
    // unchanged.
    serve({}, {{"/unasked", "<!doctype html><title>unasked</title><script>"
                            "location.href = 'vnc://host.example';"
                            "setTimeout(() => { location.href = "
                            "'mailto:a@example.com?subject=hi&attach=/etc/passwd&Attachment=%2Fetc%2Fshadow'; }, 200);"
                            "setTimeout(() => { location.href = 'tel:+15551234'; }, 400);"
                            "</script>"}});
    auto* main = open_main(workspace_->url("/unasked"));
    ASSERT_TRUE(main);
    // Waits for the two expected lines, then a little longer so that a third would show up in the
    // exact comparison.
    ASSERT_TRUE(spin_until([&] { return handed_out().size() >= 2; }, 20s));
    spin_for(500ms);
    EXPECT_EQ(handed_out(), (std::vector<std::string>{"mailto:a@example.com?subject=hi", "tel:+15551234"}));
    EXPECT_EQ(main->url(), workspace_->url("/unasked"));
}

TEST_F(Frames, AFrameFromAnotherHostFollowsItsLinksAndPostsItsFormsInsideItself) {
    serve({{"/signin", "<!doctype html><a id=go href='/signed-in'>go</a>"
                       "<script>document.getElementById('go').click();</script>"},
           {"/pay", "<!doctype html><form id=pay method=post action='/paid'><input name=card value=4242>"
                    "<input name=name value='A B'></form><script>document.getElementById('pay').submit();</script>"}},
          {{"/checkout", "<!doctype html><title>checkout</title>"
                         "<iframe src='OUTSIDE/signin'></iframe><iframe src='OUTSIDE/pay'></iframe>"}});
    auto* main = open_main(workspace_->url("/checkout"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(spin_until([&] { return outside_seen_->has("GET /signed-in"); }));
    // The form is sent URL-encoded with its fields in page order, so the value 'A B' arrives as
    // A+B. Seeing the body shows that the post itself went through, not a GET of the same address.
    ASSERT_TRUE(spin_until([&] { return outside_seen_->has("POST /paid card=4242&name=A+B"); }));
    spin_for(300ms);
    EXPECT_TRUE(handed_out().empty()) << handed_out().front();
    EXPECT_EQ(main->url(), workspace_->url("/checkout"));
}

TEST_F(Frames, AnOutsideAddressCancelledOnceIsNeverLoadedInTheMainWindow) {
    // The click and the script ask for the same address in one run of the script, so the second
    // request comes right after the first was refused. A refusal that held for one attempt only
    // would let the second one load.
    serve({{"/landing", "<!doctype html><title>landing</title>"}},
          {{"/twice", "<!doctype html><title>twice</title><body><script>"
                      "const a = document.createElement('a'); a.href = 'OUTSIDE/landing'; document.body.append(a);"
                      "a.click(); location.href = 'OUTSIDE/landing';"
                      "</script>"}});
    auto* main = open_main(workspace_->url("/twice"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(spin_until([&] { return !handed_out().empty(); }, 20s));
    spin_for(800ms);
    // Either one or two hand-outs are accepted, so each line is checked instead of the count.
    for (const auto& line : handed_out()) EXPECT_EQ(line, outside_->url("/landing"));
    EXPECT_EQ(main->url(), workspace_->url("/twice"));
    // Decided before its request left: the outside host never heard of it.
    EXPECT_FALSE(outside_seen_->any_for("/landing"));
}

TEST_F(Frames, AServerThatSendsTheMainWindowAwayIsStoppedBeforeTheNextRequestLeaves) {
    // Both workspace paths answer with a redirect, so the address the window was told to open is
    // in-app and only the next hop leaves. The ssh hop is dropped, while the web hop goes to the
    // desktop.
    serve({{"/landing", "<!doctype html><title>landing</title>"}},
          {{"/page", "<!doctype html><title>page</title>"},
           {"/bounce", "-> OUTSIDE/landing"},
           {"/terminal", "-> ssh://host.example/x"}});
    auto* main = open_main(workspace_->url("/page"));
    ASSERT_TRUE(main);
    main->navigate(workspace_->url("/terminal"));
    // Waits until the server was asked for /terminal. Without this the second navigate could
    // replace the first before its redirect was ever tried.
    ASSERT_TRUE(spin_until([&] { return seen_->has("GET /terminal"); }));
    main->navigate(workspace_->url("/bounce"));
    ASSERT_TRUE(spin_until([&] { return !handed_out().empty(); }, 20s));
    spin_for(500ms);
    // The exact list also shows that the ssh redirect was not handed out.
    EXPECT_EQ(handed_out(), std::vector<std::string>{outside_->url("/landing")});
    EXPECT_FALSE(outside_seen_->any_for("/landing"));
    // Asks the document as well as the window, so a page that had changed behind an unchanged
    // window address would be noticed. eval gives its result as JSON, hence the quotes.
    EXPECT_EQ(eval(main, "location.href"), "\"" + workspace_->url("/page") + "\"");
    EXPECT_EQ(main->url(), workspace_->url("/page"));
}

}  // namespace
