// Navigation, viewers, the tray menu and page dialogs in the real web view on the test
// display, with a loopback server playing the workspace and the system's opener recorded.
#include "tallowcreek_desktop_lib/mac_dialogs/install.hpp"
#include "tallowcreek_desktop_lib/menu.hpp"
#include "tallowcreek_desktop_lib/navigation.hpp"
#include "tallowcreek_desktop_lib/navigation_handlers.hpp"
#include "tallowcreek_desktop_lib/page_script.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"
#include "tallowcreek_desktop_lib/viewer.hpp"

#include "support/gui.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;

namespace {

using tc_test::eval;
using tc_test::spin_for;
using tc_test::spin_until;

// The pages that asked the workspace for its tickets (their Referer), in order.
std::mutex ticket_lock;
// Filled on the servers' threads and read by the test, so both sides take ticket_lock. It belongs
// to the process, not to one test, and nothing empties it.
std::vector<std::string> ticket_askers;

// Returns a copy, so the caller can loop over it after the lock is released.
std::vector<std::string> asked_for_tickets() {
    std::lock_guard hold(ticket_lock);
    return ticket_askers;
}

// The pages every test server shows; `framed` is what the page /framed shows in a frame.
std::function<void(httplib::Server&)> test_pages(const std::string& framed = "about:blank") {
    return [framed](httplib::Server& server) {
        server.Get("/api/rota/tickets", [](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(ticket_lock);
            // The Referer tells which window's page asked, because the main window and a viewer
            // show different paths.
            ticket_askers.push_back(req.get_header_value("Referer"));
            res.set_content(R"({"tickets":[]})", "application/json");
        });
        // The server is captured by reference because this helper is used only during setup. The
        // handler it registers runs later and so keeps its own copy of the html.
        const auto page = [&server](const std::string& path, const std::string& html) {
            server.Get(path, [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); });
        };
        page("/page", "<!doctype html><title>page</title><a id=out href='https://example.com/x'>x</a>");
        page("/link-wait", "<!doctype html><title>waiting</title>");
        // The second frame points at an outside https address that no page here is set up for.
        // What counts is whether the attempt is reported to the opener, not whether it loads.
        page("/framed", "<!doctype html><title>framed</title><iframe src='" + framed +
                            "'></iframe><iframe src='https://127.0.0.2:65001/embed'></iframe>");
        // A title of white space alone and one with white space around it: in a viewer the first
        // gives the app's name and the second "Ticket 12".
        page("/spaces", "<!doctype html><title>   </title>");
        page("/spaced", "<!doctype html><title>  Ticket 12  </title>");
        // This page turns the arrival of the tc:attach event into a title that a test can read
        // back with eval.
        page("/events",
             "<!doctype html><title>events</title><script>addEventListener('tc:attach',"
             "()=>document.title='attach');</script>");
    };
}

struct Recorded {
    std::vector<std::string> opened;
    std::vector<std::string> in_maps;
    bool maps_fails = false;
};

class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves app_ null, and TearDown still runs afterwards.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        app_ = std::make_unique<platform::App>(platform::AppInfo{"com.tallowcreek.desktop.navtest", "MIRELAN", "0.2.1"},
                                               std::vector<std::string>{"navigation_gui"});
        shell_ = std::make_shared<Shell>();
        shell_->target = demo_address();
        app_->manage(shell_);
        // A local copy lets the functions below share ownership of the record instead of holding
        // the fixture itself.
        auto recorded = recorded_;
        // The first function takes addresses for the system's default program, the second those
        // meant for the maps app. Putting this Opener into the app's state is what keeps the tests
        // from starting real programs.
        app_->manage(std::make_shared<Opener>(Opener{
            [recorded](const std::string& url) -> platform::Expected<void> {
                recorded->opened.push_back(url);
                return {};
            },
            [recorded](const std::string& url) -> platform::Expected<void> {
                recorded->in_maps.push_back(url);
                if (recorded->maps_fails) return std::unexpected("no maps here");
                return {};
            }}));
    }

    void TearDown() override {
        // The presenter is shared by the whole process, and one test sets one that refers to its
        // own local variables. It is reset before the windows close, so a late dialog cannot reach
        // variables that are gone.
        mac_dialogs::set_presenter({});
        if (!app_) return;
        tc_test::close_windows(*app_, 10s);
    }

    // Null means the window could not be made, with the failure already recorded. A page that does
    // not load in time is recorded too, but the window is still returned.
    platform::Window* open_main(const std::string& url, bool has_override = false,
                                std::vector<std::string> scripts = {}) {
        platform::WindowOptions options;
        options.label = "main";
        options.title = "MIRELAN";
        options.url = url;
        options.size = {800, 600};
        options.init_scripts = std::move(scripts);
        // The navigation handlers and scripts travel inside the options, so they are set before
        // create_window. The watch and the page dialogs attach to the existing window and come
        // after.
        add_main_window_handlers(*app_, options);
        auto made = app_->create_window(std::move(options));
        EXPECT_TRUE(made) << made.error();
        if (!made) return nullptr;
        watch_main_navigation(*app_, **made, has_override);
        mac_dialogs::install((*made)->native_webview());
        EXPECT_TRUE(loaded(*made, url));
        return *made;
    }

    // The address can already match while the page is still loading, and a script run then might
    // not find the elements it needs. So both are required.
    static bool loaded(platform::Window* window, const std::string& url) {
        return spin_until([&] { return window->url() == url && !webkit_web_view_is_loading(window->native_webview()); });
    }

    // A link to the address, clicked as the person would.
    static std::string follow(const std::string& address) {
        // The address goes into a single-quoted script string as it is, so it must contain no
        // quote or backslash. The closing 0 gives eval a plain value to return.
        return "(function(){var a=document.createElement('a');a.href='" + address +
               "';document.body.appendChild(a);a.click();})(); 0";
    }

    // The counter runs on through the whole process, so tests ask for the coming label instead of
    // assuming one. Read it before window.open: at 3 the next viewer is "view-3", and opening it
    // moves the counter on.
    std::string next_viewer() const { return "view-" + std::to_string(VIEWERS.load()); }

    // Each setting is a file of its own in the app's config directory. A setting not yet written
    // reads as an empty string, and several tests rely on that.
    std::string setting(const std::string& key) const {
        return tc_test::read_file(home_.path() / "config" / app_->info().identifier / key);
    }

    // Declaration order matters: the runtime directory is built from home_, and server_ puts
    // outside_'s address into its /framed page. The app is destroyed before the servers its pages
    // come from.
    tc_test::XdgHome home_;
    tc_test::ScopedEnv r_{"XDG_RUNTIME_DIR", (home_.str() + "/run").c_str()};
    // An outside site: not one of the app's hosts, yet on this machine.
    tc_test::Loopback outside_{"127.0.0.2", test_pages()};
    tc_test::Loopback server_{"127.0.0.1", test_pages(outside_.url("/page"))};
    std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
    std::unique_ptr<platform::App> app_;
    std::shared_ptr<Shell> shell_;
};

TEST_F(Navigation, TheMainWindowKeepsInAppPagesAndHandsOutsideLinksToTheSystem) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);

    eval(main, "document.getElementById('out').click(); 0");
    ASSERT_TRUE(spin_until([&] { return !recorded_->opened.empty(); }));
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{"https://example.com/x"});
    // The hand-out is recorded before this point, so the wait is for the window: had it followed
    // the link as well, its address would have had time to change.
    spin_for(200ms);
    EXPECT_EQ(main->url(), server_.url("/page"));

    // Any port of localhost is the app's, and so is another loopback page.
    eval(main, follow(server_.url("/spaced", "localhost")));
    EXPECT_TRUE(loaded(main, server_.url("/spaced", "localhost")));

    // Mail and phone from a new-window request; other schemes there are ignored.
    recorded_->opened.clear();
    // Four requests in one script, two of which must leave no trace. A fixed wait follows because
    // there is no event to wait for when something is ignored.
    eval(main, "window.open('mailto:someone@example.com'); window.open('tel:+15551234');"
               "window.open('custom-scheme:thing'); window.open('file:///etc/hostname'); 0");
    spin_for(300ms);
    EXPECT_EQ(recorded_->opened, (std::vector<std::string>{"mailto:someone@example.com", "tel:+15551234"}));

    // A custom scheme from a navigation goes to its handler; a file never does.
    recorded_->opened.clear();
    eval(main, follow("custom-scheme:thing"));
    // The custom scheme is seen first and the file link is tried after it, without clearing the
    // list. The exact comparison below therefore also shows that the file added nothing.
    ASSERT_TRUE(spin_until([&] { return !recorded_->opened.empty(); }));
    eval(main, follow("file:///etc/hostname"));
    spin_for(300ms);
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{"custom-scheme:thing"});
    EXPECT_EQ(main->url(), server_.url("/spaced", "localhost"));
    // None of the four window.open calls above left a viewer behind.
    EXPECT_TRUE(app_->windows().size() == 1u);

    // What a workspace page shows in a frame is the page's business, not a link.
    recorded_->opened.clear();
    eval(main, follow(server_.url("/framed")));
    EXPECT_TRUE(loaded(main, server_.url("/framed")));
    // Both frames, one with a page that loads and one without, get time to be reported wrongly.
    spin_for(500ms);
    EXPECT_TRUE(recorded_->opened.empty()) << recorded_->opened.front();

    // A page's script that sends the window away is stopped before its request leaves.
    eval(main, "location.href = '" + outside_.url("/page") + "'; 0");
    ASSERT_TRUE(spin_until([&] { return !recorded_->opened.empty(); }));
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{outside_.url("/page")});
    spin_for(300ms);
    EXPECT_EQ(main->url(), server_.url("/framed"));
}

TEST_F(Navigation, MapsLinksOpenInMapsAsChosenAndFallBackToTheOriginal) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    const std::string google = "https://www.google.com/maps/dir/Toronto/Ottawa";
    // The expected conversion: the path parts after /dir/ become source and destination, and mode
    // is driving although the original link names no mode.
    const std::string apple = "https://maps.apple.com/directions?source=Toronto&destination=Ottawa&mode=driving";

    eval(main, follow(google));
    ASSERT_TRUE(spin_until([&] { return !recorded_->in_maps.empty(); }));
    EXPECT_EQ(recorded_->in_maps, std::vector<std::string>{apple});
    EXPECT_TRUE(recorded_->opened.empty());

    recorded_->in_maps.clear();
    // With the maps app failing, the converted link is tried once and then the original link, not
    // the converted one, goes to the ordinary opener.
    recorded_->maps_fails = true;
    eval(main, follow(google));
    ASSERT_TRUE(spin_until([&] { return !recorded_->opened.empty(); }));
    EXPECT_EQ(recorded_->in_maps, std::vector<std::string>{apple});
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{google});

    recorded_->in_maps.clear();
    recorded_->opened.clear();
    // With the choice turned off the link is not converted, and the maps function is not called at
    // all.
    shell_->maps_apple = false;
    eval(main, follow(google));
    ASSERT_TRUE(spin_until([&] { return !recorded_->opened.empty(); }));
    EXPECT_TRUE(recorded_->in_maps.empty());
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{google});
}

TEST_F(Navigation, InAppNewWindowsOpenViewersWithoutABridgeThatSendOutsidePagesAway) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    // Taken before window.open, which uses up this number.
    const auto label = next_viewer();
    eval(main, "window.open('" + server_.url("/spaces") + "'); 0");
    ASSERT_TRUE(spin_until([&] { return app_->window(label) != nullptr; }));
    auto* viewer = app_->window(label);
    ASSERT_TRUE(loaded(viewer, server_.url("/spaces")));
    // The title can follow some time after the load. The result of the wait is ignored on purpose:
    // if it runs out, the next line fails and prints the title that was actually there.
    spin_until([&] { return std::string(gtk_window_get_title(viewer->native_window())) == "MIRELAN"; }, 5s);
    EXPECT_STREQ(gtk_window_get_title(viewer->native_window()), "MIRELAN");

    eval(viewer, follow(server_.url("/spaced")));
    ASSERT_TRUE(loaded(viewer, server_.url("/spaced")));
    spin_until([&] { return std::string(gtk_window_get_title(viewer->native_window())) != "MIRELAN"; }, 5s);
    // The page's title is its own with white space collapsed, as the web view reads it.
    EXPECT_STREQ(gtk_window_get_title(viewer->native_window()), "Ticket 12");

    // An ordinary viewer is on no sign-in trip: outside https goes to the browser.
    eval(viewer, follow("https://127.0.0.2:65001/elsewhere"));
    // The viewer started on an ordinary page, so the outside link is handed out and both windows
    // stay where they were. On the /link-wait page the sign-in test expects the opposite.
    ASSERT_TRUE(spin_until([&] { return !recorded_->opened.empty(); }));
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{"https://127.0.0.2:65001/elsewhere"});
    EXPECT_EQ(viewer->url(), server_.url("/spaced"));
    EXPECT_EQ(main->url(), server_.url("/page"));

    // A page may close a viewer, never the main window.
    eval(main, "window.close(); 0");
    eval(viewer, "window.close(); 0");
    ASSERT_TRUE(spin_until([&] { return app_->window(label) == nullptr; }));
    spin_for(200ms);
    EXPECT_NE(app_->window("main"), nullptr);
}

// The print dialog the web view opens for a page, answered Cancel as soon as it shows.
struct PrintDialogWatch {
    // The window the print dialog belongs to, read before the dialog is answered, since answering
    // may destroy it.
    GtkWindow* parent = nullptr;
    bool seen = false;
    // A timer every 50 ms, so the dialog is found even while it runs a main loop of its own and
    // the test's code is not being reached. The timer holds the address of this object, which
    // therefore must not be copied or moved.
    guint source = g_timeout_add(50, [](gpointer data) -> gboolean {
        auto* watch = static_cast<PrintDialogWatch*>(data);
        GList* all = gtk_window_list_toplevels();
        for (GList* at = all; at; at = at->next) {
            // GTK registers this type when it is first needed, so the lookup gives 0 until then.
            // Asking again on each round picks it up once it exists.
            const GType print_dialog = g_type_from_name("GtkPrintUnixDialog");
            if (!print_dialog || !G_TYPE_CHECK_INSTANCE_TYPE(at->data, print_dialog) ||
                !gtk_widget_get_visible(GTK_WIDGET(at->data)))
                continue;
            watch->seen = true;
            watch->parent = gtk_window_get_transient_for(GTK_WINDOW(at->data));
            gtk_dialog_response(GTK_DIALOG(at->data), GTK_RESPONSE_CANCEL);
        }
        // The list belongs to the caller but the windows in it do not, so only the list is freed.
        g_list_free(all);
        return G_SOURCE_CONTINUE;
    }, this);
    // The timer keeps itself going, so it has to be removed before the object it points to
    // disappears.
    ~PrintDialogWatch() { g_source_remove(source); }
};

TEST_F(Navigation, AViewerRunsNoneOfTheMainWindowsScriptAndPrintsItsOwnPage) {
    const auto target = *WebAddress::parse(server_.url("/"));
    auto* main = open_main(server_.url("/page"), false, {page_script(target, false)});
    ASSERT_TRUE(main);
    // Shows that the script does run in the main window. Without this, its absence from the viewer
    // would prove nothing.
    ASSERT_EQ(eval(main, "typeof window.__TC_DESKTOP__"), "\"object\"");
    const auto label = next_viewer();
    eval(main, "window.open('" + server_.url("/spaced") + "'); 0");
    ASSERT_TRUE(spin_until([&] { return app_->window(label) != nullptr; }));
    auto* viewer = app_->window(label);
    ASSERT_TRUE(loaded(viewer, server_.url("/spaced")));
    EXPECT_EQ(eval(viewer, "typeof window.__TC_DESKTOP__"), "\"undefined\"");
    // A built-in function prints as "native code", while one replaced by a script would print its
    // source.
    EXPECT_EQ(eval(viewer, "/native code/.test(String(window.print))"), "true");

    // The page's own print call opens the print dialog for the viewer.
    {
        PrintDialogWatch watch;
        // The value after print() shows that the call returned to the page and did not leave its
        // script stuck.
        EXPECT_EQ(eval(viewer, "window.print(); 'back'"), "\"back\"");
        ASSERT_TRUE(spin_until([&] { return watch.seen; }, 20s));
        EXPECT_EQ(watch.parent, viewer->native_window());
    }

    // Only the main window watches the workspace's tickets.
    ASSERT_TRUE(spin_until([&] { return !asked_for_tickets().empty(); }, 20s));
    // Allows time for a viewer to ask as well. Its request would carry /spaced as Referer and fail
    // the check below.
    spin_for(1500ms);
    for (const auto& asker : asked_for_tickets()) EXPECT_EQ(asker, server_.url("/page"));
}

TEST_F(Navigation, AViewerThatCannotBeBuiltShowsItsPageInTheMainWindowAndUsesUpItsNumber) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    const auto taken = next_viewer();
    // A window that already has the label the next viewer will want, so creating that viewer
    // fails.
    platform::WindowOptions squatter;
    squatter.label = taken;
    ASSERT_TRUE(app_->create_window(squatter));

    eval(main, "window.open('" + server_.url("/spaced") + "'); 0");
    EXPECT_TRUE(loaded(main, server_.url("/spaced")));
    // Two windows: the main one and the one occupying the label. The failed viewer left nothing
    // behind.
    EXPECT_EQ(app_->windows().size(), 2u);

    // The 5 skips "view-", so if "view-4" was taken the next is "view-5". If the number were not
    // used up, the next viewer would meet the same occupied label.
    const auto next = "view-" + std::to_string(std::stoi(taken.substr(5)) + 1);
    EXPECT_EQ(next_viewer(), next);
    eval(main, "window.open('" + server_.url("/page") + "'); 0");
    EXPECT_TRUE(spin_until([&] { return app_->window(next) != nullptr; }));
}

TEST_F(Navigation, ASignInTripFollowsTheProviderAndItsWindowsCloseWithTheViewer) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    const auto parent_label = next_viewer();
    // The page path matters here: this is what puts the viewer on a sign-in trip.
    eval(main, "window.open('" + server_.url("/link-wait") + "'); 0");
    ASSERT_TRUE(spin_until([&] { return app_->window(parent_label) != nullptr; }));
    auto* parent = app_->window(parent_label);
    ASSERT_TRUE(loaded(parent, server_.url("/link-wait")));

    // On the link-wait page, windows for outside sites are children of this viewer.
    const auto child_label = next_viewer();
    eval(parent, "window.open('https://127.0.0.2:65001/popup'); 0");
    ASSERT_TRUE(spin_until([&] { return app_->window(child_label) != nullptr; }));
    // The child has already used its number, so the label for the next level is read again.
    const auto grandchild_label = next_viewer();
    // The inner window is opened from the child, not the viewer, so closing must reach two levels
    // down.
    eval(app_->window(child_label), "window.open('https://127.0.0.2:65001/inner'); 0");
    ASSERT_TRUE(spin_until([&] { return app_->window(grandchild_label) != nullptr; }));

    // The viewer itself follows the provider, then comes home, and home is no trip.
    eval(parent, follow("https://127.0.0.2:65001/authorize"));
    // The address need not load. On a trip the point is that it is not handed to the browser, and
    // the wait gives that time to happen wrongly.
    spin_for(500ms);
    EXPECT_TRUE(recorded_->opened.empty());
    // Returning to a workspace page ends the trip, so the same kind of outside link now leaves for
    // the browser.
    parent->navigate(server_.url("/spaced"));
    ASSERT_TRUE(loaded(parent, server_.url("/spaced")));
    eval(parent, follow("https://127.0.0.2:65001/again"));
    ASSERT_TRUE(spin_until([&] { return !recorded_->opened.empty(); }));
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{"https://127.0.0.2:65001/again"});

    // Only the viewer is destroyed here. The child and the window opened from it have to follow
    // without being closed one by one.
    parent->destroy();
    ASSERT_TRUE(spin_until([&] { return app_->window(child_label) == nullptr && app_->window(grandchild_label) == nullptr; }));
    EXPECT_NE(app_->window("main"), nullptr);
}

TEST_F(Navigation, PageDialogsAreAnsweredByThePersonAndShowThePagesTextAsText) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    std::vector<mac_dialogs::Dialog> shown;
    // One answer for each dialog, in the order the two scripts raise them: three for the first
    // eval, three for the second. The fifth cancels with text in the field, and that text must not
    // reach the page.
    std::vector<mac_dialogs::Response> answers = {{0, ""}, {0, ""}, {0, "edited"}, {1, ""}, {1, "ignored"}, {0, ""}};
    // This stands in for the GTK dialogs and answers within the call. It refers to local
    // variables, and TearDown removes it after the test.
    mac_dialogs::set_presenter([&](GtkWindow* parent, const mac_dialogs::Dialog& dialog,
                                   std::function<void(mac_dialogs::Response)> done) {
        EXPECT_EQ(parent, main->native_window());
        shown.push_back(dialog);
        auto answer = answers.front();
        answers.erase(answers.begin());
        done(answer);
    });
    // alert gives undefined, which JSON writes as null inside an array. In the second script null
    // is a cancelled prompt, while the empty string is one confirmed with an empty field.
    EXPECT_EQ(eval(main, "[alert('<b>x</b>'), confirm('Sure?'), prompt('Name', 'Ann')]"), "[null,true,\"edited\"]");
    EXPECT_EQ(eval(main, "[confirm('Sure?'), prompt('Name', 'Ann'), prompt('Empty')]"), "[false,null,\"\"]");
    ASSERT_EQ(shown.size(), 6u);
    // The builders leave the title unset, and here it holds the page's host, so it is filled in
    // between the page's request and the presenter.
    EXPECT_EQ(shown[0], (mac_dialogs::Dialog{mac_dialogs::Kind::alert, "<b>x</b>", {"OK"}, std::nullopt, "127.0.0.1"}));
    EXPECT_EQ(shown[2], (mac_dialogs::Dialog{mac_dialogs::Kind::prompt, "Name", {"OK", "Cancel"}, "Ann", "127.0.0.1"}));
    EXPECT_EQ(shown[5].field, "");
}

// Waits for a visible message dialog among all top-level windows and returns null if none shows up
// in time. The widget still belongs to GTK.
GtkWidget* shown_dialog() {
    GtkWidget* dialog = nullptr;
    spin_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* at = all; at; at = at->next)
            if (GTK_IS_MESSAGE_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) dialog = GTK_WIDGET(at->data);
        g_list_free(all);
        return dialog != nullptr;
    });
    return dialog;
}

// Looks only at the direct children of the content area, and returns null for a dialog without a
// field there. The list is freed, the widgets are not.
GtkEntry* field_of(GtkWidget* dialog) {
    GtkEntry* field = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
    for (GList* at = children; at; at = at->next)
        if (GTK_IS_ENTRY(at->data)) field = GTK_ENTRY(at->data);
    g_list_free(children);
    return field;
}

TEST_F(Navigation, TheGtkDialogsShowThePagesTextAndWaitForTheirButton) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    // Empty means the page has no answer yet, which a plain string could not tell apart from an
    // empty or failed one. The callbacks write to it by reference, so each answer is awaited
    // before the next script starts.
    std::optional<platform::Expected<std::string>> result;
    // evaluate returns at once, while eval would wait for a result that cannot come until this
    // test presses a button.
    main->evaluate("confirm('<i>Keep</i> %s?')", [&](platform::Expected<std::string> r) { result = std::move(r); });
    GtkWidget* dialog = shown_dialog();
    ASSERT_TRUE(dialog);
    gchar* text = nullptr;
    // Starts as TRUE so that the FALSE expected below has to come from the dialog itself.
    gboolean markup = TRUE;
    // The text comes back as a copy, which is why it is freed below.
    g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
    EXPECT_STREQ(text, "<i>Keep</i> %s?");
    EXPECT_FALSE(markup);
    g_free(text);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    spin_for(100ms);
    EXPECT_FALSE(result.has_value()) << "the page waits for the person";
    // The response number is the button's index in the Dialog, so 0 is OK whatever position it is
    // shown in.
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
    ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->value_or("<error>"), "true");

    result.reset();
    main->evaluate("prompt('Name', 'Ann')", [&](platform::Expected<std::string> r) { result = std::move(r); });
    dialog = shown_dialog();
    ASSERT_TRUE(dialog);
    GtkEntry* field = field_of(dialog);
    ASSERT_TRUE(field);
    EXPECT_STREQ(gtk_entry_get_text(field), "Ann");
    gtk_entry_set_text(field, "Bea");
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
    ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->value_or("<error>"), "\"Bea\"");

    // Closing the dialog any other way is Cancel.
    result.reset();
    main->evaluate("prompt('Name', 'Ann')", [&](platform::Expected<std::string> r) { result = std::move(r); });
    dialog = shown_dialog();
    ASSERT_TRUE(dialog);
    // Destroying the dialog presses no button, yet the page must still be answered, or its script
    // would wait forever.
    gtk_widget_destroy(dialog);
    ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->value_or("<error>"), "null");
}

TEST_F(Navigation, TrayMenuClicksKeepOneMapsChoiceAndWriteTheSettings) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    int restarts = 0;
    Seams seams;
    // Counts the request instead of restarting, so the test process survives choosing another
    // workspace.
    seams.restart = [&](platform::App&) { ++restarts; return std::nullopt; };
    StartChoice start{.target = demo_address()};
    start.demo = true;
    ASSERT_TRUE(build_menus(*app_, start, seams, {}));
    const auto& menu = app_->state<TrayMenu>().menu;

    ASSERT_TRUE(menu.item("maps-google")->activate());
    // The two maps items act as one choice: turning one on turns the other off, and the shell's
    // flag and the settings file follow.
    EXPECT_EQ(menu.item("maps-apple")->checked(), false);
    EXPECT_EQ(menu.item("maps-google")->checked(), true);
    EXPECT_FALSE(shell_->maps_apple);
    EXPECT_EQ(setting("maps"), "google");
    ASSERT_TRUE(menu.item("maps-apple")->activate());
    EXPECT_EQ(menu.item("maps-apple")->checked(), true);
    EXPECT_EQ(menu.item("maps-google")->checked(), false);
    EXPECT_EQ(setting("maps"), "apple");

    // Notifications start switched on, so a single click turns them off in the menu, the shell and
    // the file.
    ASSERT_TRUE(menu.item("notify")->activate());
    EXPECT_EQ(menu.item("notify")->checked(), false);
    EXPECT_FALSE(shell_->notify);
    EXPECT_EQ(setting("notify"), "off");

    // "Open in browser" carries the workspace page the window shows.
    ASSERT_TRUE(menu.item("browser")->activate());
    EXPECT_EQ(recorded_->opened, std::vector<std::string>{server_.url("/page")});

    // Hidden first, so that being visible afterwards is the work of the reload item.
    main->hide();
    ASSERT_TRUE(menu.item("reload")->activate());
    EXPECT_TRUE(main->is_visible());

    // The choice is in the file and exactly one restart was asked for. None of the clicks before
    // it caused one.
    ASSERT_TRUE(menu.item("ws-live")->activate());
    EXPECT_EQ(setting("workspace"), "live");
    EXPECT_EQ(restarts, 1);
}

TEST_F(Navigation, AnOverrideGreysOutTheWorkspaceChoice) {
    ASSERT_TRUE(open_main(server_.url("/page"), true));
    StartChoice start{.target = demo_address()};
    // The menu learns of the override from the start choice, separately from the flag given to
    // open_main.
    start.has_override = true;
    ASSERT_TRUE(build_menus(*app_, start, {}, {}));
    const auto& menu = app_->state<TrayMenu>().menu;
    // activate() returning false shows that the item is disabled. Neither item is ticked, since
    // with an override neither choice is the one in effect.
    EXPECT_FALSE(menu.item("ws-live")->activate());
    EXPECT_FALSE(menu.item("ws-demo")->activate());
    EXPECT_EQ(menu.item("ws-live")->checked(), false);
    EXPECT_EQ(menu.item("ws-demo")->checked(), false);
}

TEST_F(Navigation, ArrivalOnTheLiveWorkspaceSavesTheChoiceUnlessOverridden) {
    ASSERT_TRUE(open_main(server_.url("/page")));
    StartChoice start{.target = demo_address()};
    start.demo = true;
    ASSERT_TRUE(build_menus(*app_, start, {}, {}));
    const auto& ticks = app_->state<WorkspaceTicks>();
    // The live address is built from the app's own host name, so the test does not repeat it.
    // These calls go straight to main_navigation, and nothing is loaded.
    const std::string live = "https://" + std::string(hosts::live) + "/";

    // The first call is overridden and the second has the live host over plain http. Both are
    // allowed to proceed, but neither counts as arriving on the live workspace, so the setting
    // stays empty and the demo tick stays on.
    EXPECT_TRUE(main_navigation(*app_, true, live));
    EXPECT_EQ(setting("workspace"), "");
    EXPECT_TRUE(main_navigation(*app_, false, "http://" + std::string(hosts::live) + "/"));
    EXPECT_EQ(setting("workspace"), "");
    EXPECT_EQ(ticks.demo.checked(), true);

    // With https and no override the arrival is saved, and the tick moves from demo to live
    // without a menu click.
    EXPECT_TRUE(main_navigation(*app_, false, live));
    EXPECT_EQ(setting("workspace"), "live");
    EXPECT_EQ(ticks.live.checked(), true);
    EXPECT_EQ(ticks.demo.checked(), false);
    EXPECT_TRUE(recorded_->opened.empty());
}

TEST_F(Navigation, ClosingTheMainWindowHidesItAndTellsOnce) {
    auto* main = open_main(server_.url("/page"));
    ASSERT_TRUE(main);
    main->close();
    ASSERT_TRUE(spin_until([&] { return !main->is_visible(); }));
    EXPECT_TRUE(shell_->told_tray);
    EXPECT_EQ(setting("told-tray"), "1");
    // The file is removed while told_tray stays set in memory. If the second close told the person
    // again, the file would come back.
    std::filesystem::remove(home_.path() / "config" / app_->info().identifier / "told-tray");
    main->show();
    main->close();
    ASSERT_TRUE(spin_until([&] { return !main->is_visible(); }));
    EXPECT_EQ(setting("told-tray"), "") << "the second close only hides";
    // The window is hidden, not destroyed, so show_main can bring back the same one.
    EXPECT_NE(app_->window("main"), nullptr);
    show_main(*app_);
    EXPECT_TRUE(main->is_visible());
}

TEST_F(Navigation, TheAttachShortcutReachesTheFocusedViewer) {
    auto* main = open_main(server_.url("/events"));
    ASSERT_TRUE(main);
    add_page_shortcuts(*app_, *main);
    // Read before the viewer is opened, so that the new window can be found by its label.
    const auto label = next_viewer();
    eval(main, "window.open('" + server_.url("/events") + "'); 0");
    ASSERT_TRUE(spin_until([&] { return app_->window(label) != nullptr; }));
    auto* viewer = app_->window(label);
    ASSERT_TRUE(loaded(viewer, server_.url("/events")));
    // Both windows show the same page, so focus is what decides which of them should get the
    // event. The shortcut is not sent until the viewer really has it.
    viewer->focus();
    ASSERT_TRUE(spin_until([&] { return viewer->is_focused(); }));
    // Presses Ctrl+Shift+A through the viewer's accelerator groups. A true result means that some
    // group took the key.
    ASSERT_TRUE(gtk_accel_groups_activate(G_OBJECT(viewer->native_window()), GDK_KEY_a,
                                          GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    ASSERT_TRUE(spin_until([&] { return eval(viewer, "document.title") == "\"attach\""; }, 5s));
    // The main window runs the same listener, so its unchanged title shows that the event went to
    // the viewer alone.
    EXPECT_EQ(eval(main, "document.title"), "\"events\"");
}

}  // namespace
