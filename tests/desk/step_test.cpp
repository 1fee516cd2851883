#include "tallowcreek_desktop_lib/desk/step.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "peer/peer.hpp"
#include "rig.hpp"
#include "tallowcreek_desktop_lib/computer/audit.hpp"
#include "tallowcreek_desktop_lib/desk/ask_commands.hpp"
#include "tallowcreek_desktop_lib/desk/link.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tallowcreek_desktop_lib/desk/work.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tallowcreek_desktop_lib::desk;
using json = nlohmann::json;
using tc_agent::desk::Level;
using ms = std::chrono::milliseconds;

const std::string key = "tck_0123456789012345678901234567890123456789abc";

// A linked computer with one folder opened at full access, the peer as the service and an
// ask window that answers as the test says.
struct Steps : testing::Test {
    tc_test::Rig rig;
    tc_peer::Peer peer{tc_peer::Options{.hold_cap = 0ms}};
    platform::ManualClock clock;
    std::string digest = tc_peer::sha256_hex(key);
    std::filesystem::path work = rig.dir.mkdir("work");
    std::optional<platform::http::Client> client;
    std::vector<std::string> asked;
    // Runs beside the step when the ask window is shown, with the question's id.
    std::function<void(const std::string&)> on_ask;
    std::vector<std::jthread> helpers;  // last: they end before anything they use

    void SetUp() override {
        rig.host.clock = &clock;
        peer.register_key(digest, "c-1", "Desk");
        relink();
        auto made = web(rig.host);
        ASSERT_TRUE(made);
        client.emplace(std::move(*made));
        rig.host.show_ask = [this](const std::string& id, std::size_t) -> std::expected<void, std::string> {
            asked.push_back(id);
            if (on_ask) helpers.emplace_back([this, id] { on_ask(id); });
            return {};
        };
    }
    void relink(bool skip = false, bool may_skip = true) {
        ASSERT_TRUE(rig.station.with([&](Inner& inner) {
            inner.saved.link = Link{peer.base(), "c-1", "Desk", key};
            inner.saved.rules.folders = {{work, Level::full}};
            inner.saved.rules.always.clear();
            inner.limits = tc_agent::desk::Limits{Level::full, may_skip, false};
            inner.skip = skip;
        }));
    }
    void answer_with(const std::string& word) {
        on_ask = [this, word](const std::string& id) { settle(rig.host, rig.station, id, word); };
    }
    Link link() { return rig.station.with([](Inner& inner) { return *inner.saved.link; }).value(); }

    json call(const std::string& id, const json& body) {
        peer.queue_call(digest, id, body);
        StepContext context{rig.host, rig.station, *client, link(), {}};
        step(context, id, body);
        auto answers = peer.answers(id);
        return answers.empty() ? json() : answers.back();
    }
    std::vector<tc_agent::audit::Entry> steps() {
        std::vector<tc_agent::audit::Entry> out;
        for (auto& entry : rig.entries())
            if (entry.kind == "step") out.push_back(entry);
        return out;
    }
    json write(const std::string& name, const std::string& content = "made") {
        return {{"tool", "write"}, {"path", (work / name).string()}, {"content", content}};
    }
    json run(const std::filesystem::path& folder, const std::string& command) {
        return {{"tool", "run"}, {"folder", folder.string()}, {"command", command}};
    }
};

TEST_F(Steps, LooksGoAheadWithoutAQuestionAndAreLogged) {
    rig.dir.write("work/notes.txt", "hello there");
    struct Case {
        json call;
        std::string title_end;
    };
    const Case cases[] = {
        {{{"tool", "list"}, {"path", work.string()}}, " (~/work)"},
        {{{"tool", "find"}, {"path", "~/work"}, {"name", "notes"}}, " (~/work)"},
        {{{"tool", "read"}, {"path", "~/work/notes.txt"}}, " (~/work/notes.txt)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto answer = call("look" + std::to_string(n++), c.call);
        SCOPED_TRACE(answer.dump());
        EXPECT_EQ(answer["ok"], true);
        EXPECT_EQ(answer["answer"], "looked");
        EXPECT_TRUE(answer["title"].get<std::string>().ends_with(c.title_end));
        EXPECT_TRUE(answer["result"].dump().find("notes") != std::string::npos ||
                    answer["result"].dump().find("hello there") != std::string::npos);
    }
    EXPECT_NE(call("look-read", cases[2].call)["result"].dump().find("hello there"), std::string::npos);
    EXPECT_TRUE(asked.empty());
    auto logged = steps();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0].data["answer"], "looked");
    EXPECT_EQ(logged[0].data["to"], nullptr);
    EXPECT_EQ(logged[0].data["path"], work.string());
    EXPECT_EQ(rig.station.with([](Inner& inner) { return inner.now; }).value(), "");
}

// The disk under the log is full: no file of this process may grow past `size` bytes.
class FullDisk {
public:
    explicit FullDisk(std::uintmax_t size) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        signal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit full{size, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, signal_);
    }

private:
    rlimit before_{};
    sighandler_t signal_ = SIG_DFL;
};

TEST_F(Steps, AStepTheLogCannotTakeIsToldEveryTimeAndStillAnswered) {
    rig.dir.write("work/notes.txt", "hello there");
    ASSERT_TRUE(tallowcreek_desktop_lib::computer::audit(rig.host, "computer_linked", {{"as", "Desk"}}));
    answer_with("once");
    json answers[2];
    std::string said;
    {
        FullDisk full(std::filesystem::file_size(rig.log()));
        testing::internal::CaptureStderr();
        answers[0] = call("full-read", {{"tool", "read"}, {"path", "~/work/notes.txt"}});
        answers[1] = call("full-write", write("new.txt", "ok"));
        said = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(answers[0]["ok"], true) << answers[0];
    EXPECT_NE(answers[0]["result"].dump().find("hello there"), std::string::npos);
    EXPECT_EQ(answers[1]["ok"], true) << answers[1];
    EXPECT_EQ(tc_test::read_file(work / "new.txt"), "ok");
    const std::string told = "The action log on this computer can't be written: ";
    EXPECT_EQ(said.find(told), 0u) << said;
    EXPECT_NE(said.find(told, told.size()), std::string::npos) << said;
    EXPECT_TRUE(steps().empty());
}

TEST_F(Steps, AChangeAsksAndTheAnswerDecides) {
    // Where the change goes: the opened folder; the home folder itself with the whole computer
    // open, where no answer may be remembered; or a folder opened inside the opened folder, whose
    // own grant an "always" given for the outer folder does not reach.
    enum class Where { folder, whole, nested };
    struct Case {
        std::string word;  // what reaches the question; "unlink" forgets the link instead
        bool ok;
        std::string answer;
        std::string error;
        Where where = Where::folder;
        std::size_t remembered = 0;  // always-answers kept afterwards
    };
    const Case cases[] = {
        {"once", true, "once", ""},
        {"deny", false, "denied", "The person said no."},
        {"whatever", false, "denied", "The person said no."},
        {"late-close", true, "once", ""},
        {"always", true, "always", "", Where::folder, 1},
        {"unlink", false, "refused", "It was stopped before it was answered."},
        {"always", false, "denied", "The person said no.", Where::whole, 0},
        {"deny", false, "denied", "The person said no.", Where::nested, 1},
    };
    rig.dir.mkdir("work/inner");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + " " + std::to_string(static_cast<int>(c.where)));
        relink();
        ASSERT_TRUE(rig.station.with([&](Inner& inner) {
            if (c.where == Where::whole) {
                inner.saved.rules.whole = Level::full;
                inner.limits.whole = true;
            }
            if (c.where == Where::nested) {
                inner.saved.rules.folders.push_back({work / "inner", Level::full});
                inner.saved.rules.always = {{work, tc_agent::desk::Kind::change, std::nullopt}};
            }
        }));
        rig.destroyed.clear();
        if (c.word == "unlink") {
            on_ask = [this](const std::string&) { (void)forget(rig.host, rig.station); };
        } else if (c.word == "late-close") {
            // The close of a window that showed an older question leaves this one waiting.
            on_ask = [this](const std::string& id) {
                settle(rig.host, rig.station, "older", "deny");
                settle(rig.host, rig.station, id, "once");
            };
        } else
            answer_with(c.word);
        const std::string folder = c.where == Where::whole ? "" : c.where == Where::nested ? "work/inner/" : "work/";
        std::string name = "asked-" + c.word + std::to_string(static_cast<int>(c.where)) + ".txt";
        auto answer = call("ask-" + name, {{"tool", "write"}, {"path", "~/" + folder + name}, {"content", "made"}});
        for (auto& helper : helpers) helper.join();
        helpers.clear();
        EXPECT_EQ(answer["ok"], c.ok) << answer;
        EXPECT_EQ(answer["answer"], c.answer);
        EXPECT_EQ(std::filesystem::exists(rig.dir.path() / folder / name), c.ok);
        EXPECT_EQ(rig.destroyed, std::vector<std::string>{"ask"});
        if (c.ok) {
            EXPECT_TRUE(answer["title"].get<std::string>().ends_with("(~/" + folder + name + ")")) << answer;
        } else {
            EXPECT_EQ(answer["error"], c.error);
        }
        EXPECT_EQ(steps().back().data["answer"], c.answer);
        EXPECT_FALSE(rig.station.with([](Inner& inner) { return inner.waiting.has_value(); }).value());
        EXPECT_EQ(rig.station.with([](Inner& inner) { return inner.saved.rules.always.size(); }).value(), c.remembered);
        if (c.where == Where::whole && std::filesystem::exists(rig.file())) {
            EXPECT_EQ(read_saved(tc_test::read_file(rig.file()))->rules.always.size(), 0u);
        }
    }
    EXPECT_EQ(asked.size(), std::size(cases));
}

TEST_F(Steps, AQuestionThatCannotBeShownIsTakenOutAndRefused) {
    rig.host.show_ask = [](const std::string&, std::size_t) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no display"));
    };
    auto answer = call("unshown", write("unshown.txt"));
    EXPECT_EQ(answer["answer"], "refused");
    EXPECT_EQ(answer["error"], "The question could not be shown.");
    EXPECT_FALSE(rig.station.with([](Inner& inner) { return inner.waiting.has_value(); }).value());
    EXPECT_EQ(steps().back().data["error"], "The question could not be shown.");
}

TEST_F(Steps, AnAnswerGivenWhileAStillWantedCheckIsUnderWayIsTakenAtOnce) {
    peer.fail_always(tc_peer::Endpoint::Wanted, {.delay = 3s, .then_normal = true});
    on_ask = [this](const std::string& id) {
        std::this_thread::sleep_for(4500ms);
        settle(rig.host, rig.station, id, "once");
    };
    auto started = std::chrono::steady_clock::now();
    auto answer = call("in-flight", write("in-flight.txt"));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer["answer"], "once");
    // The check that began at 4 s answers at 7 s; the person's answer at 4.5 s did not wait for it.
    EXPECT_LT(took, 6500ms);
}

TEST_F(Steps, TheServiceWithdrawingTheCallClosesTheQuestion) {
    for (bool unauthorized : {false, true}) {
        SCOPED_TRACE(unauthorized);
        rig.destroyed.clear();
        on_ask = {};
        std::string id = unauthorized ? "w401" : "withdrawn";
        peer.queue_call(digest, id, write(id + ".txt"));
        if (unauthorized)
            peer.fail_always(tc_peer::Endpoint::Wanted, {.status = 401});
        else
            peer.set_wanted(id, false);
        StepContext context{rig.host, rig.station, *client, link(), {}};
        auto started = std::chrono::steady_clock::now();
        step(context, id, write(id + ".txt"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
        auto answer = peer.answers(id).at(0);
        EXPECT_EQ(answer["answer"], "refused");
        EXPECT_EQ(answer["error"], "It was stopped before it was answered.");
        EXPECT_EQ(rig.destroyed, std::vector<std::string>{"ask"});
        EXPECT_FALSE(std::filesystem::exists(work / (id + ".txt")));
        peer.clear_failures();
    }
}

TEST_F(Steps, AnAlwaysAnswerCoversChangesBelowItsFolderAndARunOnlyItsOwnCommand) {
    rig.dir.mkdir("work/a/b");
    answer_with("always");
    ASSERT_EQ(call("first", write("a/first.txt"))["answer"], "always");
    auto rules = rig.station.with([](Inner& inner) { return inner.saved.rules.always; }).value();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].root, work / "a");
    EXPECT_EQ(rules[0].command, std::nullopt);
    EXPECT_NE(tc_test::read_file(rig.file()).find("\"always\""), std::string::npos);

    answer_with("deny");
    std::size_t before = asked.size();
    EXPECT_EQ(call("below", write("a/b/below.txt"))["answer"], "always");
    EXPECT_EQ(call("beside", write("beside.txt"))["answer"], "denied");
    EXPECT_EQ(asked.size(), before + 1);

    answer_with("always");
    auto first_run = call("run1", run(work, "echo hi"));
    ASSERT_EQ(first_run["answer"], "always") << first_run;
    EXPECT_EQ(first_run["title"].get<std::string>().substr(first_run["title"].get<std::string>().size() - 9),
              ": echo hi");
    answer_with("deny");
    before = asked.size();
    EXPECT_EQ(call("run2", run(work, "echo hi"))["answer"], "always");
    EXPECT_EQ(asked.size(), before);
    EXPECT_EQ(call("run3", run(work, "echo bye"))["answer"], "denied");
    EXPECT_EQ(call("run4", run(work / "a", "echo hi"))["answer"], "denied");
    EXPECT_EQ(asked.size(), before + 2);
    EXPECT_EQ(rig.station.with([](Inner& inner) { return inner.saved.rules.always.size(); }).value(), 2u);
}

TEST_F(Steps, RunningWithoutAskingGoesAheadUntilTheOwnerWithdrawsIt) {
    relink(true, true);
    rig.dir.write("work/a.txt", "a");
    rig.dir.mkdir("work/sub");
    auto made = call("skip1", write("skipped.txt"));
    EXPECT_EQ(made["answer"], "skip") << made;
    auto copied = call("skip2", {{"tool", "copy"}, {"from", "~/work/a.txt"}, {"to", "~/work/sub/a.txt"}});
    EXPECT_EQ(copied["answer"], "skip") << copied;
    EXPECT_TRUE(copied["title"].get<std::string>().ends_with(" (~/work/sub/a.txt)")) << copied;
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(steps().back().data["to"], (work / "sub/a.txt").string());

    relink(true, false);
    answer_with("deny");
    EXPECT_EQ(call("skip3", write("asked.txt"))["answer"], "denied");
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Steps, UnreadableCallsAndWhatIsOpenAreAnsweredWithoutTheAgentOrTheLog) {
    auto unreadable = call("bad", {{"tool", "dance"}});
    EXPECT_EQ(unreadable["ok"], false);
    EXPECT_EQ(unreadable["answer"], "refused");
    EXPECT_EQ(unreadable["title"], "dance");
    EXPECT_EQ(unreadable["error"].get<std::string>().rfind("That step can't be read: ", 0), 0u);
    EXPECT_NE(unreadable["error"].get<std::string>().find("dance"), std::string::npos);

    auto open = call("places", {{"tool", "places"}});
    EXPECT_EQ(open["ok"], true);
    EXPECT_EQ(open["answer"], "looked");
    EXPECT_EQ(open["title"], "Checked what is open");
    const json& result = open["result"];
    EXPECT_EQ(result["open"], json::parse(R"([{"access":"Full access","folder":"~/work"}])"));
    EXPECT_EQ(result["home"], "~");
    EXPECT_EQ(result["usual_places"], json::array());
    EXPECT_EQ(result["shut"], "Password and key files, system folders, and everything not listed here.");
    EXPECT_EQ(result["note"], "");
    EXPECT_EQ(result["computer"], computer_name());

    ASSERT_TRUE(rig.station.with([](Inner& inner) {
        inner.saved.rules.folders.clear();
        inner.saved.rules.whole = Level::change;
        inner.limits = tc_agent::desk::Limits{Level::full, false, false};
    }));
    auto closed = call("places2", {{"tool", "places"}});
    EXPECT_EQ(closed["result"]["open"], json::array());
    EXPECT_EQ(closed["result"]["note"],
              "Nothing is open yet. The person picks folders in the MIRELAN app: its icon in the desktop's top bar or system "
              "tray, Computer access.");
    ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.limits.whole = true; }));
    auto whole = call("places3", {{"tool", "places"}});
    EXPECT_EQ(whole["result"]["open"][0]["access"], "Look and change");
    EXPECT_EQ(whole["result"]["usual_places"], json({"~/Desktop", "~/Documents", "~/Downloads"}));
    EXPECT_EQ(whole["result"]["note"], "");
    EXPECT_TRUE(rig.entries().empty());
}

TEST_F(Steps, AnswersAreTriedOnTheScheduleUntilTheServiceTakesOrRefusesThem) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string closed_base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ::close(sock);

    struct Case {
        std::optional<int> status;  // none: nobody listens
        std::size_t tries;
        std::vector<ms> sleeps;
        std::string said;
    };
    const std::vector<ms> schedule = {2s, 5s, 15s, 30s};
    const Case cases[] = {
        {404, 1, {}, ""},
        {503, 5, schedule, "Rota didn't take the answer (503 Service Unavailable)\n"},
        {std::nullopt, 0, schedule, "Rota can't be reached: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        std::string id = "post" + std::to_string(n++);
        peer.queue_call(digest, id, {{"tool", "places"}});
        Link to = link();
        if (c.status)
            peer.fail_always(tc_peer::Endpoint::Answer, {.status = *c.status});
        else
            to.base = closed_base;
        platform::ManualClock fresh;
        rig.host.clock = &fresh;
        StepContext context{rig.host, rig.station, *client, to, {}};
        testing::internal::CaptureStderr();
        step(context, id, {{"tool", "places"}});
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(peer.count("POST", "/api/computer/calls/" + id), c.tries);
        EXPECT_EQ(fresh.sleeps(), c.sleeps);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        peer.clear_failures();
        rig.host.clock = &clock;
    }
}

TEST_F(Steps, ARunIsCancelledWhenTheCallIsNoLongerWantedOrTheLoopMovesOn) {
    relink(true, true);
    for (bool by_generation : {false, true}) {
        SCOPED_TRACE(by_generation);
        std::string id = by_generation ? "slow-gen" : "slow";
        peer.queue_call(digest, id, run(work, "sleep 100"));
        std::uint64_t mine = rig.station.generation().load();
        if (by_generation) {
            helpers.emplace_back([this] {
                std::this_thread::sleep_for(500ms);
                rig.station.generation().fetch_add(1);
            });
        } else {
            peer.set_wanted(id, false);
        }
        StepContext context{rig.host, rig.station, *client, link(), {}, mine};
        auto started = std::chrono::steady_clock::now();
        step(context, id, run(work, "sleep 100"));
        auto took = std::chrono::steady_clock::now() - started;
        // The first still-wanted check comes 4 s in; the run ends soon after it.
        EXPECT_LT(took, by_generation ? 3s : 6500ms);
        auto answer = peer.answers(id).at(0);
        EXPECT_TRUE(answer["title"].get<std::string>().ends_with(": sleep 100")) << answer;
        EXPECT_EQ(answer["answer"], "skip");
    }
}

TEST_F(Steps, ACallSentAgainIsAnsweredAgainButCarriedOutOnce) {
    relink(true, true);
    auto first = call("twice", write("twice.txt"));
    auto second = call("twice", write("twice.txt"));
    ASSERT_EQ(first["ok"], true) << first;
    EXPECT_EQ(first, second);
    EXPECT_EQ(peer.answers("twice").size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(work / "twice (2).txt"));
    EXPECT_EQ(steps().size(), 1u);
}

// Call ids are the service's own: the same id over another link, or after an unlink, is
// another call, and never gets the answer that held the first workspace's file.
TEST_F(Steps, ACallIdRepeatedAcrossARelinkOrAnUnlinkIsCarriedOutAfresh) {
    rig.dir.write("work/payroll.txt", "salaries");
    const json read = {{"tool", "read"}, {"path", "~/work/payroll.txt"}};
    const json list = {{"tool", "list"}, {"path", "~/work"}};
    ASSERT_NE(call("1", read).dump().find("salaries"), std::string::npos);
    ASSERT_EQ(steps().size(), 1u);

    for (const std::string how : {"unlink", "relink"}) {
        SCOPED_TRACE(how);
        if (how == "unlink") {
            ASSERT_TRUE(forget(rig.host, rig.station));
            relink();
        } else {
            // Another workspace, with the key that linking there made.
            const std::string other = *make_key();
            peer.register_key(tc_peer::sha256_hex(other), "c-2", "Other");
            ASSERT_TRUE(rig.station.with([&](Inner& inner) { inner.saved.link->key = other; }));
        }
        std::size_t logged = steps().size();
        peer.queue_call(tc_peer::sha256_hex(link().key), "1", list);
        StepContext context{rig.host, rig.station, *client, link(), {}};
        step(context, "1", list);
        auto answer = peer.answers("1").back();
        EXPECT_EQ(answer["ok"], true) << answer;
        EXPECT_EQ(answer["title"], "Look in work (~/work)") << answer;
        EXPECT_EQ(answer.dump().find("salaries"), std::string::npos);
        EXPECT_EQ(steps().size(), logged + 1);
        // Asked once more over the same link, it is answered from memory again.
        step(context, "1", list);
        EXPECT_EQ(peer.answers("1").back(), answer);
        EXPECT_EQ(steps().size(), logged + 1);
    }
}

TEST_F(Steps, OnlyA401OrAPlainNoMeansACallIsNoLongerWanted) {
    peer.queue_call(digest, "asked", {{"tool", "places"}});
    const std::string url = call_url(peer.base(), "asked");
    struct Case {
        std::optional<tc_peer::Failure> failure;
        bool wanted;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {tc_peer::Failure{.status = 401}, false},
        {tc_peer::Failure{.status = 200, .body = R"({"wanted":false})"}, false},
        {tc_peer::Failure{.status = 200, .body = R"({"wanted":"false"})"}, true},
        {tc_peer::Failure{.status = 404, .body = R"({"wanted":false})"}, true},
        {tc_peer::Failure{.status = 503}, true},
        {tc_peer::Failure{.garbage = true}, true},
        {tc_peer::Failure{.drop = true}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        if (c.failure) peer.fail_next(tc_peer::Endpoint::Wanted, *c.failure);
        EXPECT_EQ(wanted(*client, url, key), c.wanted);
    }
}

TEST(StepWords, WantsNamesTheVerbAndTheFirstPathAsGiven) {
    struct Case {
        json call;
        std::string expect;
    };
    const Case cases[] = {
        {{{"tool", "list"}, {"path", "~/a"}}, "Look in ~/a"},
        {{{"tool", "folder"}, {"path", "~/b"}}, "Make the folder ~/b"},
        {{{"tool", "move"}, {"from", "~/x"}, {"to", "~/y"}}, "Move ~/x"},
        {{{"tool", "run"}, {"folder", "~/w"}, {"command", "ls"}}, "Run a command in ~/w"},
    };
    for (const auto& c : cases) {
        auto read = tc_agent::desk::read_call(c.call);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(wants(*read), c.expect);
    }
    tc_agent::desk::Plan plan;
    plan.kind = tc_agent::desk::Kind::run;
    plan.title = "Run";
    for (int i = 0; i < 170; ++i) plan.detail += "é";
    std::string expect = "Run: ";
    for (int i = 0; i < 160; ++i) expect += "é";
    EXPECT_EQ(label(plan), expect);
}

}  // namespace
