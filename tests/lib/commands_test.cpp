/*
 * Tests the dispatcher that takes a named command with JSON arguments from a page and hands back
 * an answer. A call is matched by name, its arguments are checked, and then a built-in or supplied
 * body runs, either on the calling thread or through the host's run_async. FakeHost stands in for
 * the application and records each request, while `call` collects the answers in an Outcome.
 * Asynchronous commands answer only after run_queued, so a test has to call it before it looks for
 * their result. The Shell inside the host carries state from one command to the next, such as
 * whether a sign-out was already announced.
 */
#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace tallowcreek_desktop_lib;
using nlohmann::json;

namespace {

// Records what the commands asked of the application.
class FakeHost final : public ShellHost {
public:
    FakeHost() { shell_.target = live_address(); }
    Shell& shell() override { return shell_; }
    void notify(const std::string& title, const std::string& body) override { notes.push_back({title, body}); }
    void write_setting(std::string_view key, std::string_view value) override {
        writes.emplace_back(std::string(key), std::string(value));
    }
    // An empty result means the restart went ahead; a text is the reason it could not. The count
    // goes up in both cases.
    std::optional<std::string> restart() override {
        ++restarts;
        return restart_fails;
    }
    void set_theme(bool night) override { themes.push_back(night); }
    void print(const Call& call) override { printed.push_back(call.window); }
    void restart_to_update() override { ++update_restarts; }
    // Tasks are only stored here, which lets a test look at the moment between the dispatch and
    // the answer.
    void run_async(std::function<void()> task) override { queued.push_back(std::move(task)); }

    // The queue is moved out first, so a task that queues another leaves it for the next call
    // instead of changing the list being walked. Each task gets a thread of its own and is joined
    // before the next starts, so they run in order, off the caller's thread, and their results can
    // be read without a lock on return.
    void run_queued() {
        auto tasks = std::move(queued);
        for (auto& task : tasks) std::thread(std::move(task)).join();
    }

    Shell shell_;
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<bool> themes;
    std::vector<std::string> printed;
    std::vector<std::function<void()>> queued;
    int restarts = 0;
    std::optional<std::string> restart_fails;
    int update_restarts = 0;
};

// `handled` tells whether the dispatcher took the command at all. The answers are a list, so that
// a command answering twice, or not at all, shows up in the count.
struct Outcome {
    bool handled = false;
    std::vector<Answer> answers;
};

// Shared, since an asynchronous command answers after `call` has returned.
std::shared_ptr<Outcome> call(Dispatcher& dispatcher, const std::string& name, json args = json::object()) {
    auto out = std::make_shared<Outcome>();
    // The reply callback holds its own share of the outcome, which keeps it alive for a late
    // answer even if the test has dropped its copy.
    out->handled = dispatcher.dispatch({.command = name, .args = std::move(args), .window = "main", .url = {}},
                                       [out](Answer answer) { out->answers.push_back(std::move(answer)); });
    return out;
}

// The array is filled by hand because a braced list in nlohmann::json turns into an object when
// its items are all pairs that start with a string. The return value relies on that same rule to
// become an object with the one key "tickets".
json tickets(std::initializer_list<json> list) {
    json array = json::array();
    for (const auto& item : list) array.push_back(item);
    return {{"tickets", array}};
}

}  // namespace

// The 13 names listed here must run on the calling thread, which leaves 12 of the 25 to run
// asynchronously. Moving a command from one kind to the other means changing this list as well.
TEST(CommandTable, HoldsTheTwentyFiveCommandsWithTheirThreads) {
    const std::set<std::string> sync = {"ticker_new",  "ticker_signed_in", "ticker_signed_out", "choose_workspace",
                                        "page_theme",  "print_page",       "update_restart",    "desk_link",
                                        "desk_view",   "desk_state",       "desk_question",     "desk_answer",
                                        "computer_read"};
    EXPECT_EQ(command_table().size(), 25u);
    std::set<std::string> names;
    for (const auto& command : command_table()) {
        names.insert(std::string(command.name));
        EXPECT_EQ(command.runs == Runs::sync, sync.contains(std::string(command.name))) << command.name;
    }
    // A set drops duplicates, so a name entered twice in the table would give 24 here although the
    // table size is still 25.
    EXPECT_EQ(names.size(), 25u);
}

TEST(Dispatcher, MatchesNamesWholeAndExactly) {
    FakeHost host;
    Dispatcher dispatcher(host, {});
    for (const char* name : {"ticker_signed_out", "ticker_signed_in"}) {
        const auto out = call(dispatcher, name);
        EXPECT_TRUE(out->handled) << name;
        ASSERT_EQ(out->answers.size(), 1u);
        EXPECT_EQ(out->answers[0], Answer(json()));
    }
    for (const char* name : {"Ticker_new", "ticker_new ", "ticker", "print_pages", "", "desk_", "core:window"}) {
        // Valid ticket arguments go along with each wrong name, so that "Ticker_new" or
        // "ticker_new " is turned away for its name and not for a missing key.
        const auto out = call(dispatcher, name, tickets({}));
        EXPECT_FALSE(out->handled) << name;
        EXPECT_TRUE(out->answers.empty()) << name;
    }
}

// A refusal is an answer: the command counts as handled and replies once with the error text.
// Notifications are switched off to show that ticker_new checks its arguments before it looks at
// that switch; otherwise bad tickets would pass unnoticed while alerts are off.
TEST(Dispatcher, BadArgumentsAreRefusedBeforeAnythingRuns) {
    FakeHost host;
    host.shell_.notify = false;
    CommandBodies bodies;
    // These bodies fail the test if they run, so a wrong argument has to be caught by the
    // dispatcher before it reaches them.
    for (const char* name : {"desk_forget", "desk_save", "desk_answer"})
        bodies[name] = [name](const Call&) -> Answer {
            ADD_FAILURE() << name << " ran";
            return json();
        };
    Dispatcher dispatcher(host, bodies);
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    const std::string tickets_prefix = "invalid args `tickets` for command `ticker_new`: ";
    // The texts separate a missing key, a missing field inside a ticket and a value of the wrong
    // type, and they name the argument at fault. A value is quoted in its JSON kind, so 7 reads as
    // integer `7` and "x" as string "x".
    const Case cases[] = {
        {"ticker_new", {{"tickets", "x"}}, tickets_prefix + "invalid type: string \"x\", expected a sequence"},
        {"ticker_new", json::object(), tickets_prefix + "command ticker_new missing required key tickets"},
        {"ticker_new", tickets({{{"customer", "A"}}}), tickets_prefix + "missing field `number`"},
        {"ticker_new", tickets({7}), tickets_prefix + "invalid type: integer `7`, expected struct TickerTicket"},
        {"ticker_new", tickets({{{"number", 7}}}), tickets_prefix + "invalid type: integer `7`, expected a string"},
        {"ticker_new", tickets({{{"number", "7"}, {"status", false}}}),
         tickets_prefix + "invalid type: boolean `false`, expected a string"},
        {"page_theme", {{"night", "yes"}},
         "invalid args `night` for command `page_theme`: invalid type: string \"yes\", expected a boolean"},
        // The page's text is shown with its control characters written out, as every reader does.
        {"page_theme", {{"night", "a\x1b" "b"}},
         "invalid args `night` for command `page_theme`: invalid type: string \"a\\u{1b}b\", expected a boolean"},
        {"choose_workspace", {{"workspace", nullptr}},
         "invalid args `workspace` for command `choose_workspace`: invalid type: null, expected a string"},
        {"desk_forget", {{"index", -1}},
         "invalid args `index` for command `desk_forget`: invalid type: integer `-1`, expected an unsigned integer"},
        {"desk_save", {{"picked", json::array()}},
         "invalid args `picked` for command `desk_save`: invalid type: sequence, expected a map"},
        {"desk_answer", {{"id", "1"}},
         "invalid args `answer` for command `desk_answer`: command desk_answer missing required key answer"},
    };
    for (const auto& c : cases) {
        const auto out = call(dispatcher, c.command, c.args);
        EXPECT_TRUE(out->handled);
        ASSERT_EQ(out->answers.size(), 1u) << c.command;
        EXPECT_EQ(out->answers[0], Answer(std::unexpected(c.error))) << c.args.dump();
    }
    // desk_forget and desk_save are asynchronous, yet their refusals came back at once: bad
    // arguments never reach run_async.
    EXPECT_TRUE(host.queued.empty());
    EXPECT_TRUE(host.notes.empty());
    EXPECT_TRUE(host.themes.empty());
}

TEST(TickerNew, TitlesAndBodies) {
    struct Case {
        json tickets;
        std::vector<std::pair<std::string, std::string>> notes;
    };
    // One ticket puts its number in the title and joins customer and status with a middle dot. A
    // customer that is absent or null drops the dot, but an empty string keeps it, hence " ·
    // Open". Several tickets give their count in the title and at most four numbers in the body,
    // so six tickets list "1, 2, 3, 4". An empty list shows nothing and still answers null.
    const Case cases[] = {
        {json::array(), {}},
        {json::array({{{"number", "T-1"}}}), {{"New ticket T-1", ""}}},
        {json::array({{{"number", "T-1"}, {"customer", nullptr}, {"status", "Open"}, {"extra", 1}}}),
         {{"New ticket T-1", "Open"}}},
        {json::array({{{"number", "T-1"}, {"customer", "Ada & Co <b>"}, {"status", "Open"}}}),
         {{"New ticket T-1", "Ada & Co <b> \u00B7 Open"}}},
        {json::array({{{"number", "T-1"}, {"customer", ""}, {"status", "Open"}}}),
         {{"New ticket T-1", " \u00B7 Open"}}},
        {json::array({{{"number", "1"}}, {{"number", "2"}}}), {{"2 new tickets on the Ticker", "1, 2"}}},
        {json::array({{{"number", "1"}}, {{"number", "2"}}, {{"number", "3"}}, {{"number", "4"}}, {{"number", "5"}},
                      {{"number", "6"}}}),
         {{"6 new tickets on the Ticker", "1, 2, 3, 4"}}},
    };
    for (const auto& c : cases) {
        FakeHost host;
        Dispatcher dispatcher(host, {});
        const auto out = call(dispatcher, "ticker_new", {{"tickets", c.tickets}});
        ASSERT_EQ(out->answers.size(), 1u);
        EXPECT_EQ(out->answers[0], Answer(json()));
        EXPECT_EQ(host.notes, c.notes) << c.tickets.dump();
    }
    FakeHost quiet;
    quiet.shell_.notify = false;
    Dispatcher dispatcher(quiet, {});
    call(dispatcher, "ticker_new", tickets({{{"number", "1"}}}));
    EXPECT_TRUE(quiet.notes.empty());
}

// The `told_paused` flag in the shell keeps a repeated sign-out quiet, and signing in clears it.
// Of the three sign-outs on the first host, the second is silent and the third is told again.
TEST(TickerSignedOut, TellsOncePerSignOut) {
    FakeHost host;
    Dispatcher dispatcher(host, {});
    const std::pair<std::string, std::string> told = {
        "Signed out of MIRELAN", "New-ticket alerts are paused. Open MIRELAN and sign in to turn them back on."};
    call(dispatcher, "ticker_signed_out");
    call(dispatcher, "ticker_signed_out");
    EXPECT_EQ(host.notes, (std::vector{told}));
    call(dispatcher, "ticker_signed_in");
    call(dispatcher, "ticker_signed_out");
    EXPECT_EQ(host.notes, (std::vector{told, told}));

    // With notifications off the sign-out is not marked as told.
    FakeHost quiet;
    Dispatcher quiet_dispatcher(quiet, {});
    quiet.shell_.notify = false;
    call(quiet_dispatcher, "ticker_signed_out");
    EXPECT_FALSE(quiet.shell_.told_paused);
    quiet.shell_.notify = true;
    // Because the silent sign-out left the flag unset, the first one after notifications come back
    // on is still announced.
    call(quiet_dispatcher, "ticker_signed_out");
    EXPECT_EQ(quiet.notes, (std::vector{told}));
}

// Checking the flag and setting it must be one step. If they were separate, two of the eight
// threads could both find it unset and both notify, giving a count above 1.
TEST(TickerSignedOut, OverlappingCallsTellAtMostOnce) {
    FakeHost host;
    std::atomic<int> told{0};
    // This host counts in an atomic because FakeHost appends to a plain vector, which threads may
    // not do at the same time. It passes on the inner host's shell, so that all the calls share
    // one flag.
    struct Counting final : ShellHost {
        FakeHost& inner;
        std::atomic<int>& told;
        Counting(FakeHost& i, std::atomic<int>& t) : inner(i), told(t) {}
        Shell& shell() override { return inner.shell(); }
        void notify(const std::string&, const std::string&) override { ++told; }
        void write_setting(std::string_view, std::string_view) override {}
        std::optional<std::string> restart() override { return std::nullopt; }
        void set_theme(bool) override {}
        void print(const Call&) override {}
        void restart_to_update() override {}
        void run_async(std::function<void()>) override {}
    } counting(host, told);
    Dispatcher dispatcher(counting, {});
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { call(dispatcher, "ticker_signed_out"); });
    // Destroying a jthread joins it, so all eight calls have finished before the count is read.
    threads.clear();
    EXPECT_EQ(told.load(), 1);
}

TEST(ChooseWorkspace, SavesExactWordsAndRestarts) {
    struct Case {
        json workspace;
        bool restarts;
    };
    // The word is compared as sent, with no trimming: "demo " is turned down here, although
    // load_workspace accepts the same text from a stored file.
    const Case cases[] = {{"live", true}, {"demo", true}, {"Live", false}, {"demo ", false}, {"", false}};
    for (const auto& c : cases) {
        FakeHost host;
        Dispatcher dispatcher(host, {});
        const auto out = call(dispatcher, "choose_workspace", {{"workspace", c.workspace}});
        EXPECT_EQ(host.restarts, c.restarts ? 1 : 0) << c.workspace;
        if (c.restarts) {
            // When the restart goes ahead, the page gets no answer. A word that is turned down
            // gets one and changes neither the setting nor the process.
            EXPECT_TRUE(out->answers.empty());
            ASSERT_EQ(host.writes.size(), 1u);
            EXPECT_EQ(host.writes[0], std::pair(std::string("workspace"), c.workspace.get<std::string>()));
        } else {
            EXPECT_EQ(out->answers.size(), 1u);
            EXPECT_TRUE(host.writes.empty());
        }
    }
    // A restart that could not happen reaches the page as a rejection, so it can move on.
    FakeHost host;
    host.restart_fails = "The application could not be started again: No such file or directory";
    Dispatcher dispatcher(host, {});
    const auto out = call(dispatcher, "choose_workspace", {{"workspace", "demo"}});
    ASSERT_EQ(out->answers.size(), 1u);
    EXPECT_EQ(out->answers[0], Answer(std::unexpected(*host.restart_fails)));
    // The choice stays saved although the restart failed, so it is there to be read at the next
    // start.
    EXPECT_EQ(host.writes.size(), 1u);
}

TEST(ShellCommands, ThemePrintAndUpdateRestartAnswerNull) {
    FakeHost host;
    Dispatcher dispatcher(host, {});
    EXPECT_EQ(call(dispatcher, "page_theme", {{"night", true}})->answers.at(0), Answer(json()));
    // The theme goes to two places: the shell remembers it and the host is told to apply it.
    EXPECT_TRUE(host.shell_.night);
    call(dispatcher, "page_theme", {{"night", false}});
    EXPECT_FALSE(host.shell_.night);
    EXPECT_EQ(host.themes, (std::vector<bool>{true, false}));
    EXPECT_EQ(call(dispatcher, "print_page")->answers.at(0), Answer(json()));
    // "main" is the window that `call` puts into each request, so the print went to the window
    // that asked.
    EXPECT_EQ(host.printed, (std::vector<std::string>{"main"}));
    EXPECT_EQ(call(dispatcher, "update_restart")->answers.at(0), Answer(json()));
    EXPECT_EQ(host.update_restarts, 1);
}

// desk_view is synchronous and desk_read is not, and the recorded thread id shows where each body
// ran. An error returned by a body reaches the page unchanged as a rejection.
TEST(Dispatcher, OtherBodiesRunOnTheirThreadOrAreNotHandledWithoutOne) {
    FakeHost host;
    std::thread::id ran_on;
    CommandBodies bodies;
    bodies["desk_view"] = [&](const Call&) -> Answer {
        ran_on = std::this_thread::get_id();
        return json{{"folders", json::array()}};
    };
    bodies["desk_read"] = [&](const Call& c) -> Answer {
        ran_on = std::this_thread::get_id();
        return std::unexpected("no " + c.args.at("path").get<std::string>());
    };
    Dispatcher dispatcher(host, bodies);

    auto view = call(dispatcher, "desk_view");
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(view->answers.at(0), Answer(json{{"folders", json::array()}}));

    auto read = call(dispatcher, "desk_read", {{"path", "~/x"}});
    // Nothing has answered yet, since the body waits in the host's queue until the next line runs
    // it.
    EXPECT_TRUE(read->answers.empty());
    host.run_queued();
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(read->answers.at(0), Answer(std::unexpected(std::string("no ~/x"))));

    // Without a body a command is not handled: the platform answers it as unknown.
    for (const auto& [command, args] : {std::pair<const char*, json>{"desk_state", json::object()},
                                        {"desk_scan", json::object()},
                                        {"computer_read", {{"rel", "a"}}},
                                        {"carry_session", json::object()}}) {
        auto out = call(dispatcher, command, args);
        // The queue is run before the checks, so that a command wrongly put there would still show
        // itself by an answer.
        host.run_queued();
        EXPECT_FALSE(out->handled) << command;
        EXPECT_FALSE(dispatcher.handles(command)) << command;
        EXPECT_TRUE(out->answers.empty()) << command;
    }
    EXPECT_TRUE(dispatcher.handles("desk_view"));
    EXPECT_TRUE(dispatcher.handles("ticker_new"));
}

TEST(Dispatcher, TellsWhichCommandsHaveNoBody) {
    CommandBodies bodies;
    for (const char* name : {"carry_session", "desk_link", "desk_linked", "desk_unlink", "desk_forget", "desk_close",
                             "desk_save", "desk_pick", "desk_view", "desk_show", "desk_read", "desk_scan", "desk_open",
                             "desk_state", "desk_question", "desk_answer", "computer_pick", "computer_read"})
        bodies[name] = [](const Call&) -> Answer { return json(); };
    EXPECT_TRUE(missing_bodies(bodies).empty());
    // This leaves the key in place with an empty function, while the erase below removes the key.
    // Both have to count as missing, because an empty std::function throws when it is called.
    bodies["desk_scan"] = nullptr;
    bodies.erase("carry_session");
    EXPECT_EQ(missing_bodies(bodies), (std::vector<std::string_view>{"carry_session", "desk_scan"}));
    // The shell's own seven need nothing from outside.
    EXPECT_EQ(missing_bodies({}).size(), 18u);
}
