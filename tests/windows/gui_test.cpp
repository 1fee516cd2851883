// The Computer access and ask windows with their real pages in real web views on the test
// display (scripts/test gives a display, a session bus and a window manager), wired to the
// Station through the same command bodies the application uses.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "config/access.hpp"
#include "config/pages.hpp"
#include "platform/app.hpp"
#include "platform/folder_chooser.hpp"
#include "rig.hpp"
#include "support/gui.hpp"
#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/desk/window_commands.hpp"
#include "tallowcreek_desktop_lib/desk/windows.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tallowcreek_desktop_lib::desk;
using nlohmann::json;
using tc_agent::desk::Kind;
using tc_agent::desk::Level;

using tc_test::spin_until;

// GoogleTest builds a new fixture for each test, so no window or saved choice carries over.
// Members are destroyed in reverse order: the application goes before the rig, whose host and
// station its commands were registered with. Keep app declared after rig.
struct Windows : testing::Test {
    std::unique_ptr<tc_test::Rig> rig;
    std::unique_ptr<platform::App> app;
    std::shared_ptr<tallowcreek_desktop_lib::computer::Grant> grant =
        std::make_shared<tallowcreek_desktop_lib::computer::Grant>();

    void SetUp() override {
        // A skip here also skips the test body, but TearDown still runs, with rig and app left
        // null.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        rig = std::make_unique<tc_test::Rig>();
        app = std::make_unique<platform::App>(platform::AppInfo{"com.example.windowstest", "Windows test", "0.0.1"},
                                              std::vector<std::string>{"windows_test"});
        app->set_access(config::allowed);
        app->set_pages([](std::string_view path) -> std::optional<platform::Page> {
            auto page = config::page(path);
            if (!page) return std::nullopt;
            return platform::Page{page->content_type, page->bytes};
        });
        // The callbacks below hold this plain pointer, since the unique_ptr cannot be copied into
        // them. It stays valid for as long as the fixture keeps the application.
        platform::App* application = app.get();
        // Windows belong to the main thread while a command body may run on a worker, so the work
        // is handed over. The label is copied into a string because the view may be gone by the
        // time the queued function runs. The window is looked up there too, so one that has closed
        // meanwhile is passed over.
        rig->host.close_window = [application](std::string_view label) {
            application->on_main([application, name = std::string(label)] {
                if (auto* window = application->window(name)) window->close();
            });
        };
        rig->host.destroy_window = [application](std::string_view label) {
            application->on_main([application, name = std::string(label)] {
                if (auto* window = application->window(name)) window->destroy();
            });
        };
        tallowcreek_desktop_lib::CommandBodies bodies;
        add_window_commands(bodies, *app, rig->host, rig->station, grant);
        // As the shell's dispatcher runs them: synchronous bodies on the main thread, the
        // others on a worker.
        for (auto& [name, body] : bodies) {
            // A registered name that the command table doesn't know ends SetUp with a fatal
            // failure, and the test body is not run.
            const auto* command = tallowcreek_desktop_lib::find_command(name);
            ASSERT_NE(command, nullptr) << name;
            // Turns the platform's call into the library's own Call: the command, its arguments,
            // and the label and address of the page that sent it.
            auto convert = [](const platform::ipc::Call& call) {
                return tallowcreek_desktop_lib::Call{call.command, call.args, call.caller.window_label, call.caller.url};
            };
            if (command->runs == tallowcreek_desktop_lib::Runs::sync) {
                // The handler takes its own copies of body and convert, because bodies is a local
                // that is gone when SetUp returns.
                app->commands().sync(name, [body, convert](const platform::ipc::Call& call) { return body(convert(call)); });
            } else {
                app->commands().async(name, [body, convert](platform::ipc::Call call, platform::ipc::Reply reply) {
                    // A body that blocks would hold up the main loop that draws the windows, so it
                    // gets its own thread. The call is converted before the thread starts, so the
                    // worker holds the converted call and not the platform's.
                    std::thread([body, call = convert(call), reply = std::move(reply)]() mutable { reply(body(call)); })
                        .detach();
                });
            }
        }
    }

    void TearDown() override {
        // After a skipped SetUp there is no application to close.
        if (!app) return;
        tc_test::close_windows(*app, 10s);
    }

    // The page's answer to a script, as JSON.
    json evaluate(const std::string& label, const std::string& script) {
        // Problems come back as strings instead of failing the test, because wait_for calls this
        // while a window or its page may not be ready yet, and tries again when it sees one of
        // these strings.
        auto* window = app->window(label);
        if (!window) return "no window";
        std::optional<platform::Expected<std::string>> result;
        window->evaluate(script, [&](platform::Expected<std::string> outcome) { result = std::move(outcome); });
        // The outcome arrives later through the callback, so the main loop has to keep turning
        // until it is there, for 10 s at most.
        spin_until([&] { return result.has_value(); }, 10s);
        if (!result) return "script failed";
        if (!*result) return "script failed: " + result->error();
        // With exceptions turned off, text that isn't JSON gives a discarded value instead of
        // throwing out of the test.
        return json::parse(**result, nullptr, false);
    }

    // Waits until the script gives something other than null or false.
    json wait_for(const std::string& label, const std::string& script) {
        // Declared outside the loop so that the last answer survives it. Null, false and the
        // failure strings mean "not yet"; other values end the wait, even 0, an empty string or an
        // empty list. A script therefore has to return null or false until the page is ready.
        json value;
        spin_until([&] {
            value = evaluate(label, script);
            const bool failed = value.is_string() && (value == "no window" || value.get<std::string>().starts_with("script failed"));
            return !value.is_null() && value != false && !failed;
        }, 30s);
        // Running out of time is not reported here: the last value is returned, and the caller's
        // comparison fails and shows it.
        return value;
    }

    // A change to one file that the ask window can show. The title carries markup to prove it is
    // shown as text, and path, root and place all lie under the rig's directory, which the page
    // shortens to "~".
    tc_agent::desk::Plan edit_plan() const {
        tc_agent::desk::Plan plan;
        plan.kind = Kind::change;
        plan.title = "Change <i>notes</i>.txt";
        plan.path = rig->dir.path() / "work" / "notes.txt";
        plan.root = rig->dir.path() / "work";
        plan.place = rig->dir.path() / "work";
        // Five lines, which the expected window height below counts. The third is a removed line
        // whose own text starts with "--", so it looks like the file header of a diff and must
        // still be shown as a removal.
        plan.detail = "@@ -1,2 +1,2 @@\n-old\n--- a removed rule\n+new\n unchanged\n";
        // With a sha the page says that the present version is kept. The long preview test clears
        // it and gets the note for a file that isn't there yet.
        plan.sha = std::string(64, 'a');
        plan.may_remember = true;
        return plan;
    }
};

// The names, levels and limits are put into the station before the window opens, so its first view
// already has to show them. The second folder's name contains a tag: were it inserted as markup,
// the row would gain a b element and the name would lose those characters.
TEST_F(Windows, TheComputerAccessPageShowsTheSavedFoldersAsText) {
    auto work = rig->dir.mkdir("work");
    auto odd = rig->dir.mkdir("<b>bold");
    ASSERT_TRUE(rig->station.with([&](Inner& inner) {
        inner.saved.link = Link{"https://app.rota.test", "c-1", "Anna's desk", "tck_key"};
        inner.saved.rules.folders = {{work, Level::change}, {odd, Level::look}};
        inner.saved.rules.always = {{work, Kind::run, "make test"}};
        inner.saved.chosen = true;
        // The owner allows up to change, with neither skipping the question nor the whole
        // computer. This is why the page must disable "full" in the rows and on the card.
        inner.limits = {Level::change, false, false};
    }));
    ASSERT_TRUE(show(*app, rig->station));
    auto* window = app->window("computer");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size().width, 760);

    // The window exists before its page has loaded and filled its rows, so the script gives null
    // until there is at least one name.
    json names = wait_for("computer", R"(
        (function () {
          var names = Array.prototype.map.call(document.querySelectorAll('#rows .name'), function (n) { return n.textContent; });
          return names.length ? names : null;
        })())");
    EXPECT_EQ(names, (json{"~/work", "~/<b>bold"}));
    // The parentheses make the braces an object; without them a script starting with a brace is
    // read as a block. One evaluation collects everything, so the values belong to the same
    // moment.
    json page = evaluate("computer", R"(
        ({
          markup: document.querySelectorAll('#rows b').length,
          levels: Array.prototype.map.call(document.querySelectorAll('#rows select'), function (s) { return s.value; }),
          full: document.querySelector('#rows select option[value=full]').disabled,
          sub: document.getElementById('sub').textContent,
          save: document.getElementById('save').textContent,
          cancel: document.getElementById('cancel').textContent,
          cap: document.getElementById('cap').textContent,
          level: document.querySelector('input[name=level]:checked').value,
          fullCard: document.querySelector('input[name=level][value=full]').disabled,
          always: document.querySelector('#always-rows .name').textContent,
          alwaysShown: !document.getElementById('always').hidden,
          unlinkShown: !document.getElementById('off').hidden,
          trouble: document.getElementById('trouble').hidden
        }))");
    // No b element may exist in the rows although one folder is called "<b>bold".
    EXPECT_EQ(page["markup"], 0);
    EXPECT_EQ(page["levels"], (json{"change", "look"}));
    EXPECT_EQ(page["full"], true);
    EXPECT_EQ(page["sub"], "Anna's desk. Change it here and press Save.");
    EXPECT_EQ(page["save"], "Save");
    EXPECT_EQ(page["cancel"], "Close");
    EXPECT_EQ(page["cap"], "The most an owner lets you allow is Look and change.");
    EXPECT_EQ(page["level"], "change");
    EXPECT_EQ(page["fullCard"], true);
    EXPECT_EQ(page["always"], "Run \"make test\" in ~/work");
    EXPECT_EQ(page["alwaysShown"], true);
    EXPECT_EQ(page["unlinkShown"], true);
    EXPECT_EQ(page["trouble"], true);

    // A later poll that lowers the owner's limit lowers every folder and the selection.
    ASSERT_TRUE(rig->station.with([](Inner& inner) { inner.limits.level = Level::look; }));
    // The window stays open, so the new limit has to reach the page on its own. The first folder
    // goes from change to look, the second was at look already; the script gives null until the
    // first has moved.
    json lowered = wait_for("computer", R"(
        (function () {
          var levels = Array.prototype.map.call(document.querySelectorAll('#rows select'), function (s) { return s.value; });
          return levels[0] === 'look' ? {levels: levels, level: document.querySelector('input[name=level]:checked').value} : null;
        })())");
    // The chosen level card must follow the limit as well, or the page would offer a choice above
    // it.
    EXPECT_EQ(lowered, (json{{"levels", {"look", "look"}}, {"level", "look"}}));
}

// Starts from a station with no link and nothing chosen, then makes the choices through the page's
// own controls and follows them into the station. The limits allow everything, so a control that
// is hidden or disabled here is so because of the choices made so far.
TEST_F(Windows, TheComputerAccessPageSavesWhatThePersonChose) {
    ASSERT_TRUE(rig->station.with([](Inner& inner) { inner.limits = {Level::full, true, true}; }));
    ASSERT_TRUE(show(*app, rig->station));
    // The button gets the text "Choose folders" when the first view fills the page, so it serves
    // as the sign that the other texts can be read.
    json fresh = wait_for("computer", R"(
        (function () {
          if (document.getElementById('add').textContent !== 'Choose folders') return null;
          return {
            trouble: document.getElementById('trouble').textContent,
            unlinkShown: !document.getElementById('off').hidden,
            save: [document.getElementById('save').textContent, document.getElementById('save').disabled],
            msg: document.getElementById('msg').textContent,
            asking: !document.getElementById('asking').hidden
          };
        })())");
    EXPECT_EQ(fresh["trouble"],
              "This computer isn't linked to a workspace yet. In your MIRELAN workspace, open Settings, then Computers.");
    EXPECT_EQ(fresh["unlinkShown"], false);
    // Save stays disabled while neither a folder nor the whole computer is chosen.
    EXPECT_EQ(fresh["save"], (json{"Open it up", true}));
    EXPECT_EQ(fresh["msg"], "Choose a folder, or the whole computer.");
    EXPECT_EQ(fresh["asking"], false);

    // Looking only never asks, so the running-without-asking choice stays out of sight.
    json looking = evaluate("computer", R"(
        (function () {
          document.querySelector('input[name=where][value=whole]').click();
          return [!document.getElementById('asking').hidden, document.getElementById('save').disabled];
        })())");
    // Picking the whole computer is enough to enable Save. The first value stays false because the
    // level is still look.
    EXPECT_EQ(looking, (json{false, false}));
    json changing = evaluate("computer", R"(
        (function () {
          document.querySelector('input[name=level][value=change]').click();
          document.querySelector('input[name=skip][value=yes]').click();
          return [!document.getElementById('asking').hidden, document.getElementById('warn').textContent];
        })())");
    // Raising the level to change brings the choice about asking into sight, and answering yes to
    // it gives the warning below.
    EXPECT_EQ(changing[0], true);
    EXPECT_EQ(changing[1],
              "It will make, change and move files anywhere on this computer without showing you first. A mistake, "
              "or a file written to trick it, could change or lose your work.");

    // click() gives undefined, which has no JSON form; the comma makes the script's value null
    // instead.
    evaluate("computer", "document.getElementById('save').click(), null");
    // The page closes its window after a successful save, so the window's absence tells that the
    // station can be read.
    ASSERT_TRUE(spin_until([&] { return app->window("computer") == nullptr; }, 20s));
    // Running without asking is read from the station's running state, not from the saved rules,
    // where the page command tests expect it to be left out.
    const auto saved = rig->station.with([](Inner& inner) { return std::make_tuple(inner.saved.rules.whole, inner.skip, inner.saved.chosen); }).value();
    EXPECT_EQ(saved, std::make_tuple(std::optional<Level>(Level::change), true, true));
    EXPECT_EQ(rig->entries().at(0).kind, "access_set");
}

// desk_open doesn't return until the window is closed, so both calls run on threads of their own
// while the test's thread keeps the main loop going. Two callers must share one window and both
// get the answer when it closes.
TEST_F(Windows, DeskOpenWaitsForTheWindowAndTellsWhetherSomethingIsOpen) {
    ASSERT_TRUE(rig->station.with([&](Inner& inner) { inner.saved.rules.whole = Level::look; }));
    std::optional<tallowcreek_desktop_lib::Answer> first, second;
    std::jthread one([&] { first = desk_open(*app, rig->station); });
    ASSERT_TRUE(spin_until([&] { return app->window("computer") != nullptr; }, 10s));
    std::jthread two([&] { second = desk_open(*app, rig->station); });
    // Both callers must be waiting before the window is closed; otherwise the second could come
    // too late and open a window of its own.
    ASSERT_TRUE(spin_until([&] {
        return rig->station.with([](Inner& inner) { return inner.waiters.size(); }).value() == 2;
    }, 10s));
    EXPECT_EQ(app->windows().size(), 1u);
    // The window is up, yet the first call has not returned: it waits for the closing, not the
    // showing.
    EXPECT_FALSE(first.has_value());

    // The page's own Close button goes through desk_close.
    // Once the first view has filled the page.
    wait_for("computer", "document.getElementById('add').textContent === 'Choose folders'");
    evaluate("computer", "document.getElementById('cancel').click(), null");
    ASSERT_TRUE(spin_until([&] { return first.has_value() && second.has_value(); }, 10s));
    // The outer star opens the optional, the inner one the answer. It is true because the whole
    // computer is open for looking.
    EXPECT_EQ(**first, true);
    EXPECT_EQ(**second, true);
    EXPECT_EQ(app->window("computer"), nullptr);
    one.join();
    two.join();
}

// Follows one question all the way: pose stores it and has the window shown, the page fills in its
// text, and the button pressed comes back through the receiver that pose returned.
TEST_F(Windows, TheAskPageShowsTheQuestionAndItsAnswerReachesTheStation) {
    auto receiver = pose(rig->station, "call-1", edit_plan(), ask_shower(*app, rig->station));
    ASSERT_TRUE(receiver) << receiver.error();
    // No wait is needed here: the window already exists when pose returns.
    auto* window = app->window("ask");
    ASSERT_NE(window, nullptr);
    // The height grows by 20 for each line of the preview: five lines make 270 + 100 = 370.
    EXPECT_EQ(window->size().height, 270 + 20 * 5);

    // "One moment" is the title the page has before the question reaches it, so it counts as not
    // ready.
    json shown = wait_for("ask", R"(
        (function () {
          var title = document.getElementById('title').textContent;
          if (title === 'One moment') return null;
          return {
            title: title,
            titleMarkup: document.querySelectorAll('#title i').length,
            where: document.getElementById('where').textContent,
            lines: Array.prototype.map.call(document.querySelectorAll('#detail div'), function (d) { return [d.className, d.textContent]; }),
            note: document.getElementById('note').textContent,
            always: document.getElementById('always').textContent,
            alwaysShown: !document.getElementById('always').hidden,
            once: document.getElementById('once').disabled
          };
        })())");
    // The page adds the question mark to the plan's title and leaves the tags as visible text.
    EXPECT_EQ(shown["title"], "Change <i>notes</i>.txt?");
    EXPECT_EQ(shown["titleMarkup"], 0);
    EXPECT_EQ(shown["where"], "~/work/notes.txt");
    // A line's class follows from its first character. The hunk header with its numbers becomes a
    // single ellipsis, and "--- a removed rule" counts as a removal like "-old". The leading sign
    // or space stays in the text.
    const json lines = json::array({json::array({"meta", "\u2026"}), json::array({"del", "-old"}),
                                    json::array({"del", "--- a removed rule"}), json::array({"add", "+new"}),
                                    json::array({"same", " unchanged"})});
    EXPECT_EQ(shown["lines"], lines);
    EXPECT_EQ(shown["note"], "The version it has now is kept.");
    EXPECT_EQ(shown["always"], "Always allow in work");
    EXPECT_EQ(shown["alwaysShown"], true);
    // Allowing waits 700 ms, so a click meant for something else cannot allow it.
    EXPECT_EQ(shown["once"], true);
    // Clicking a disabled button does nothing in the DOM, so no answer may be in the channel
    // afterwards.
    evaluate("ask", "document.getElementById('once').click(), null");
    EXPECT_FALSE(receiver->try_recv());

    wait_for("ask", "!document.getElementById('once').disabled");
    evaluate("ask", "document.getElementById('once').click(), null");
    ASSERT_TRUE(spin_until([&] { return app->window("ask") == nullptr; }, 10s));
    // The window is gone, so the answer must already be in the channel, and the station no longer
    // holds a waiting question.
    EXPECT_EQ(receiver->try_recv(), std::string("once"));
    EXPECT_FALSE(rig->station.with([](Inner& inner) { return inner.waiting.has_value(); }).value());
}

// Denying has no delay: the key is sent as soon as the question is shown, without waiting for the
// allow button to be enabled. A command also gets its own note and its own "always" text,
// different from those of a file change.
TEST_F(Windows, EscapeDeniesACommandAtOnce) {
    tc_agent::desk::Plan run;
    run.kind = Kind::run;
    run.title = "Run a command in work";
    // A command has no file of its own, so path, root and place are all the folder it runs in.
    run.path = rig->dir.path() / "work";
    run.root = run.path;
    run.place = run.path;
    run.detail = "make test";
    run.may_remember = true;
    auto receiver = pose(rig->station, "call-9", run, ask_shower(*app, rig->station));
    ASSERT_TRUE(receiver);
    json shown = wait_for("ask", R"(
        (function () {
          if (document.getElementById('title').textContent === 'One moment') return null;
          return [document.getElementById('note').textContent, document.getElementById('always').textContent,
                  document.getElementById('detail').textContent];
        })())");
    EXPECT_EQ(shown, (json{"It can only change files inside ~/work.", "Always allow this command here", "make test"}));
    // The key goes to the document, not to a button, so the answer doesn't depend on what has the
    // focus.
    evaluate("ask", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), null");
    ASSERT_TRUE(spin_until([&] { return app->window("ask") == nullptr; }, 10s));
    EXPECT_EQ(receiver->try_recv(), std::string("deny"));
}

TEST_F(Windows, ALongPreviewSaysThereIsMoreUntilItIsScrolledToItsEnd) {
    tc_agent::desk::Plan write = edit_plan();
    // Without a sha the note changes to the one for a file that doesn't exist yet, as expected
    // below.
    write.sha.reset();
    write.detail.clear();
    for (int i = 0; i < 200; ++i) write.detail += "line " + std::to_string(i) + "\n";
    auto receiver = pose(rig->station, "call-5", write, ask_shower(*app, rig->station));
    ASSERT_TRUE(receiver);
    // At 20 a line, 200 lines would ask for 270 + 4000 = 4270; the window stays at 560 and the
    // preview scrolls instead.
    EXPECT_EQ(app->window("ask")->size().height, 560);
    // The && gives false while the hint is hidden, which wait_for takes as not ready, and the
    // note's text once it shows. One script thus checks both.
    EXPECT_EQ(wait_for("ask", "!document.getElementById('more').hidden && document.getElementById('note').textContent"),
              "Nothing that is there is written over.");
    // The browser limits scrollTop to the furthest possible position, so setting it to the full
    // height lands at the end. The page learns of it through a later event, hence the wait below.
    evaluate("ask", "(function (d) { d.scrollTop = d.scrollHeight; })(document.getElementById('detail')), null");
    EXPECT_EQ(wait_for("ask", "document.getElementById('more').hidden"), true);
}

// Three questions, but two windows. The close of a window must be matched with the question it was
// opened for, not with whichever question is waiting at that moment.
TEST_F(Windows, ClosingTheAskWindowDeniesOnlyItsOwnQuestion) {
    auto old = pose(rig->station, "call-1", edit_plan(), ask_shower(*app, rig->station));
    ASSERT_TRUE(old);
    auto* first_window = app->window("ask");
    ASSERT_NE(first_window, nullptr);
    // A newer question is stored before its own window shows; the old window's close comes late.
    auto newer = pose(rig->station, "call-2", edit_plan(),
                      [](const std::string&, std::size_t) -> std::expected<void, std::string> { return {}; });
    ASSERT_TRUE(newer);
    // This window was opened for call-1 while the station now holds call-2, whose shower opened
    // nothing. The close must leave call-2 waiting and unanswered.
    first_window->close();
    ASSERT_TRUE(spin_until([&] { return app->window("ask") == nullptr; }, 10s));
    EXPECT_FALSE(newer->try_recv());
    EXPECT_EQ(rig->station.with([](Inner& inner) { return inner.waiting ? inner.waiting->id : ""; }).value(), "call-2");

    // Its own window's close button denies it.
    auto current = pose(rig->station, "call-3", edit_plan(), ask_shower(*app, rig->station));
    ASSERT_TRUE(current);
    app->window("ask")->close();
    ASSERT_TRUE(spin_until([&] { return app->window("ask") == nullptr; }, 10s));
    EXPECT_EQ(current->try_recv(), std::string("deny"));
}

// The chooser of the running application, answered as the person would.
GtkDialog* open_chooser() {
    // Hidden dialogs are passed over, so one from an earlier request that is no longer shown isn't
    // mistaken for the new one. Null means that none is up yet, and the callers poll until one is.
    GtkDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_DIALOG(item->data);
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    return found;
}

// recv blocks until the person answers, so the request is made from a second thread while the
// test's thread runs the main loop and plays the person.
TEST_F(Windows, TheFolderChooserRunsOnTheMainThreadAndAnswersOverItsChannel) {
    auto folder = rig->dir.mkdir("company");
    std::optional<platform::FolderAnswer> answer;
    // Tells a channel that closed without an answer apart from a cancelled dialog, which does send
    // an answer, an empty one.
    bool closed = false;
    auto ask = [&](platform::FolderRequest request) {
        answer.reset();
        closed = false;
        // The request is copied because it is a parameter of ask and ends when ask returns, while
        // the thread runs on. The answer and the flag live in the test and outlast the thread.
        return std::jthread([&, request] {
            auto got = platform::choose_folders(*app, request).recv();
            if (got) answer = *got; else closed = true;
        });
    };

    auto cancelled = ask({"Choose the folder MIRA may look through", false, "main", rig->dir.path()});
    GtkDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = open_chooser()) != nullptr; }, 20s));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose the folder MIRA may look through");
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answer.has_value() || closed; }, 10s));
    cancelled.join();
    // Cancelling must give an answer that holds no folders: the outer optional is set, the inner
    // one is empty.
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());

    // This request names no starting folder, so the test moves the chooser to the wanted one
    // itself.
    auto picked = ask({"Pick the folders MIRA may open", true, "computer", std::nullopt});
    ASSERT_TRUE(spin_until([&] { return (dialog = open_chooser()) != nullptr; }, 20s));
    // The chooser loads folders on its own time; the choice is taken once it shows it.
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str()));
    ASSERT_TRUE(spin_until([&] {
        // GTK returns a newly allocated string, or null while there is no folder to give, so null
        // is checked before the comparison and the string is freed on each round.
        char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        const bool there = current != nullptr && folder == current;
        g_free(current);
        return there;
    }, 10s));
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return answer.has_value() || closed; }, 10s));
    picked.join();
    // Both levels are needed: an answer came, and it holds folders. Each folder is in turn a value
    // or an error text, hence value() below.
    ASSERT_TRUE(answer && *answer);
    ASSERT_EQ((*answer)->size(), 1u);
    EXPECT_EQ((*answer)->front().value(), folder);
}

}  // namespace
