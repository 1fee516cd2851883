/*
 * Runs the polling loop of a linked computer against a loopback peer and checks what it requests,
 * how long it sleeps, what it stores in the station and what it prints. The fixture's tests mostly
 * call `poll_loop` on the test's own thread: the manual clock passes each sleep to a callback,
 * which ends the loop by raising the station's generation. Failures, limits and calls are set at
 * the peer before or during a run; requests, sleeps and station state are read once it has
 * returned. One test calls `post_answer` directly, and the last starts loops with `work` and runs
 * in real time.
 */
#include "tallowcreek_desktop_lib/desk/work.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "peer/peer.hpp"
#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/link.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tallowcreek_desktop_lib::desk;
using ms = std::chrono::milliseconds;

const std::string key = "tck_0123456789012345678901234567890123456789abc";

// A linked computer whose loop runs on the test's own thread with a manual clock.
struct Polling : testing::Test {
    tc_test::Rig rig;
    // The loop asks for its poll to be held (`wait=20`). A zero cap has the peer answer at once,
    // so the test's thread isn't kept waiting.
    tc_peer::Peer peer{tc_peer::Options{.hold_cap = 0ms}};
    platform::ManualClock clock;
    // The peer is given only this hash: registering, revoking and queueing calls all name the
    // computer by it, while the loop sends the plain key as its bearer.
    std::string digest = tc_peer::sha256_hex(key);

    void SetUp() override {
        rig.host.clock = &clock;
        peer.register_key(digest, "c-1", "Desk");
        link_to(peer.base());
    }
    void link_to(const std::string& base) {
        // ASSERT_TRUE returns from this helper alone, so a failure here is recorded but doesn't by
        // itself stop the caller.
        ASSERT_TRUE(rig.station.with([&](Inner& inner) { inner.saved.link = Link{base, "c-1", "Desk", key}; }));
    }
    // Runs the loop until it ends by itself or has slept `sleeps` times.
    void run(std::size_t sleeps, std::function<void(std::size_t)> at_sleep = {}) {
        std::size_t count = 0;
        // `fetch_add` gives the old value, so the 1 is added again to get the generation now in
        // force: from 4 the station goes to 5, and `mine` is 5.
        std::uint64_t mine = rig.station.generation().fetch_add(1) + 1;
        clock.on_sleep([&](ms) {
            ++count;
            // Called before the generation is raised, so a test sees the state the last poll left
            // and can still change what the next poll will meet.
            if (at_sleep) at_sleep(count);
            // From here `mine` is out of date, which is how the loop learns to stop. A back-off
            // sleep is then the end, but a spacing sleep of 1 s is still followed by one poll.
            if (count >= sleeps) rig.station.generation().fetch_add(1);
        });
        poll_loop(rig.host, rig.station, mine, {});
    }
    std::string trouble() { return rig.station.with([](Inner& inner) { return inner.trouble; }).value(); }
};

TEST_F(Polling, BackOffDoublesUpToAMinuteAndAReadableAnswerResetsIt) {
    // Polls 1 to 3 fail (2, 4, 8 s) and poll 4 is answered (1 s). Polls 5 to 11 fail again from 2
    // s; after 32 s the doubled 64 s is cut to 60 s and stays there.
    peer.fail_next(tc_peer::Endpoint::Next, {.status = 500}, 3);
    std::vector<std::string> troubles;
    run(11, [&](std::size_t count) {
        troubles.push_back(trouble());
        // Queued only at the fourth sleep, so that one good answer falls between the two rows of
        // failures and the reset can be seen.
        if (count == 4) peer.fail_next(tc_peer::Endpoint::Next, {.status = 500}, 7);
    });
    // The 1 s is the spacing after an answer that held nothing, not a back-off.
    EXPECT_EQ(clock.sleeps(), (std::vector<ms>{2s, 4s, 8s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    EXPECT_EQ(troubles[0], "MIRELAN answered with an error (500). Trying again.");
    EXPECT_EQ(troubles[3], "");
    EXPECT_EQ(troubles[4], "MIRELAN answered with an error (500). Trying again.");
    EXPECT_EQ(peer.count("POST", "/api/computer/next"), 11u);
}

TEST_F(Polling, AnAnswerWithoutACallIsPolledAgainAtOnceButNotFasterThanASecond) {
    run(5);
    EXPECT_EQ(clock.sleeps(), (std::vector<ms>(5, 1s)));
    auto polls = peer.requests_to("POST", "/api/computer/next");
    // Five sleeps but six polls: the first goes out without a sleep, and the one after the fifth
    // sleep is still sent.
    EXPECT_EQ(polls.size(), 6u);
    EXPECT_EQ(polls[0].target, "/api/computer/next?wait=20");
    EXPECT_EQ(polls[0].bearer, key);
    EXPECT_EQ(polls[0].body, "");
}

TEST_F(Polling, SendErrorsAndUnreadableAnswersBackOff) {
    // A text put in beforehand shows that an unreadable answer leaves the trouble as it was,
    // whereas a failed send further down replaces it.
    ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.trouble = "before"; }));
    peer.fail_next(tc_peer::Endpoint::Next, {.garbage = true}, 1);
    peer.fail_next(tc_peer::Endpoint::Next, {.garbage = true}, 2);
    testing::internal::CaptureStderr();
    run(2);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(clock.sleeps(), (std::vector<ms>{2s, 4s}));
    EXPECT_EQ(trouble(), "before");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(said.rfind("Rota sent something unreadable: ", 0), 0u) << said;

    peer.fail_always(tc_peer::Endpoint::Next, {.drop = true});
    testing::internal::CaptureStderr();
    run(3);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trouble(), "MIRELAN can't be reached. Check this computer's internet connection.");
    EXPECT_EQ(said.rfind("Rota can't be reached: ", 0), 0u) << said;
    auto sleeps = clock.sleeps();
    // The clock keeps the sleeps of both runs, so the first two are skipped. The second run starts
    // at 2 s again: the back-off belongs to one call of `poll_loop`, not to the station.
    EXPECT_EQ(std::vector<ms>(sleeps.begin() + 2, sleeps.end()), (std::vector<ms>{2s, 4s, 8s}));
}

TEST_F(Polling, A401UnlinksAndNothingMoreIsAsked) {
    peer.revoke(digest);
    // 100 is only an upper bound. The loop has to end by itself on the first 401, before any
    // sleep.
    run(100);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_FALSE(rig.station.with([](Inner& inner) { return inner.saved.link.has_value(); }).value());
    // The file is checked as well as the memory: were the link left on disk, the key would still
    // be stored there.
    EXPECT_EQ(*read_saved(tc_test::read_file(rig.file())), Saved{});
    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "computer_unlinked");
}

TEST_F(Polling, LimitsArriveWithEveryAnswerAndWithdrawingSkipTurnsItOff) {
    ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.skip = true; }));
    peer.set_limits({{"level", "full"}, {"may_skip", true}, {"whole", true}});
    run(1);
    auto state = rig.station.with([](Inner& inner) { return std::make_pair(inner.skip, inner.limits); }).value();
    EXPECT_TRUE(state.first);
    EXPECT_EQ(state.second, (tc_agent::desk::Limits{tc_agent::desk::Level::full, true, true}));

    // `whole` is left out here and reads as false, and `skip` has to fall together with the
    // permission for it.
    peer.set_limits({{"level", "look"}, {"may_skip", false}});
    run(1);
    state = rig.station.with([](Inner& inner) { return std::make_pair(inner.skip, inner.limits); }).value();
    EXPECT_FALSE(state.first);
    EXPECT_EQ(state.second, (tc_agent::desk::Limits{tc_agent::desk::Level::look, false, false}));

    // Malformed limits switch access off, and so does a member of them given twice.
    peer.set_limits({{"level", 3}});
    run(1);
    EXPECT_EQ(rig.station.with([](Inner& inner) { return inner.limits; }).value(), tc_agent::desk::Limits{});
    for (const char* body : {R"({"limits": {"level": "full", "may_skip": true, "whole": true, "whole": true}})",
                             R"({"limits": {"level": "full"}, "limits": {"level": "full"}})"}) {
        // Each round starts from full limits again. Otherwise the empty limits left by the round
        // before would satisfy the check, whatever this body did.
        peer.set_limits({{"level", "full"}, {"may_skip", true}, {"whole", true}});
        run(1);
        ASSERT_EQ(rig.station.with([](Inner& inner) { return inner.limits.level; }).value(), tc_agent::desk::Level::full);
        // Only one answer is replaced and the peer's own limits stay full, so the check below also
        // needs the run to end before another good answer is applied.
        peer.fail_next(tc_peer::Endpoint::Next, {.status = 200, .body = body});
        run(1);
        EXPECT_EQ(rig.station.with([](Inner& inner) { return inner.limits; }).value(), tc_agent::desk::Limits{}) << body;
    }
}

// A service that sends an answer nested beyond reading, or larger than any answer, is
// unreadable: the loop backs off and polls on, and no call in such an answer is carried out.
TEST_F(Polling, AHostileAnswerIsUnreadableAndPollingGoesOn) {
    // The brackets balance, so the JSON is well formed and its depth alone is what makes it
    // unreadable.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const std::string limits = R"({"level": "full", "may_skip": false, "whole": false})";
    struct Case {
        const char* name;
        tc_peer::Failure failure;
    };
    // The deep call carries a usable id and tool, so a loop that read only part of the answer
    // could act on it. The last two cases differ in whether the length is announced: a chunked
    // body has no Content-Length.
    const Case cases[] = {
        {"deep limits", {.status = 200, .body = R"({"limits": )" + deep + "}"}},
        {"deep call", {.status = 200, .body = R"({"limits": )" + limits + R"(, "id": "c-deep", "call": {"tool": "list", "x": )" + deep + "}}"}},
        {"100 MB", {.status = 200, .body = R"({"limits": )" + limits + "}", .streamed = 100u << 20}},
        {"100 MB unannounced", {.status = 200, .body = R"({"limits": )" + limits + "}", .streamed = 100u << 20, .chunked = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Peer and clock count across all cases, so each case is measured from where the one
        // before it stopped.
        std::size_t polls = peer.count("POST", "/api/computer/next");
        std::size_t slept = clock.sleeps().size();
        peer.fail_next(tc_peer::Endpoint::Next, c.failure);
        testing::internal::CaptureStderr();
        run(2);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("Rota sent something unreadable: ", 0), 0u) << said;
        auto sleeps = clock.sleeps();
        // Backed off once, then the good answer that followed was polled after as usual.
        EXPECT_EQ(std::vector<ms>(sleeps.begin() + static_cast<std::ptrdiff_t>(slept), sleeps.end()),
                  (std::vector<ms>{2s, 1s}));
        // The bad poll, the good one after 2 s, and the one still sent after the 1 s spacing make
        // three.
        EXPECT_EQ(peer.count("POST", "/api/computer/next"), polls + 3);
        EXPECT_EQ(trouble(), "");
    }
    EXPECT_EQ(peer.count("POST", "/api/computer/calls/c-deep"), 0u);
}

TEST_F(Polling, CallsAreHandledOneAtATimeAndAnsweredBeforeTheNextPoll) {
    peer.queue_call(digest, "c1", {{"tool", "list"}, {"path", "/home"}});
    peer.queue_call(digest, "c 2", {{"tool", "dance"}});
    peer.queue_call(digest, "c3", {{"path", "/x"}});
    // Three calls need three polls, and four sleeps leave room for them even if one falls between
    // every two polls.
    run(4);
    std::vector<std::string> order;
    for (const auto& r : peer.requests()) order.push_back(r.method + " " + r.path);
    // Guards the `begin() + 6` below, which would run past the end of a shorter list.
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
              (std::vector<std::string>{"POST /api/computer/next", "POST /api/computer/calls/c1",
                                        "POST /api/computer/next", "POST /api/computer/calls/c 2",
                                        "POST /api/computer/next", "POST /api/computer/calls/c3"}));
    auto first = peer.answers("c1").at(0);
    EXPECT_EQ(first["ok"], false);
    EXPECT_EQ(first["answer"], "refused");
    // Computer access is off here, so the look is refused by the agent, under its own title.
    EXPECT_EQ(first["title"], "Look in /home");
    // A call that can't be read is still answered: an unknown tool gives its name as the title,
    // and a missing tool gives a null title.
    auto unreadable = peer.answers("c 2").at(0);
    EXPECT_EQ(unreadable["title"], "dance");
    EXPECT_NE(unreadable["error"].get<std::string>().find("dance"), std::string::npos) << unreadable["error"];
    EXPECT_TRUE(peer.answers("c3").at(0)["title"].is_null());
}

// Whatever its id, a call's answer goes to that call alone: one path segment, never a
// dot segment that would take the answer (and the key) to another address.
TEST_F(Polling, EachCallIdIsOnePathSegment) {
    struct Case {
        std::string id;
        std::string target;
    };
    // Dots are escaped wherever they stand, and so is the percent sign: `%2e` goes out as `%252e`,
    // which decodes once to the id itself and not to a dot.
    const Case cases[] = {
        {".", "/api/computer/calls/%2E"},
        {"..", "/api/computer/calls/%2E%2E"},
        {"a/../b", "/api/computer/calls/a%2F%2E%2E%2Fb"},
        {"%2e", "/api/computer/calls/%252e"},
        {"v1.2", "/api/computer/calls/v1%2E2"},
    };
    for (const auto& c : cases) peer.queue_call(digest, c.id, {{"tool", "places"}});
    run(std::size(cases));
    std::vector<std::string> targets;
    for (const auto& r : peer.requests())
        if (r.path != "/api/computer/next") targets.push_back(r.method + " " + r.target);
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back("POST " + c.target);
    EXPECT_EQ(targets, expected);
    // The peer files answers under the decoded id, so finding one there shows that the escaping
    // can be undone exactly.
    for (const auto& c : cases) EXPECT_EQ(peer.answers(c.id).size(), 1u) << c.id;
}

TEST_F(Polling, AnswersAreTriedFiveTimesUnlessTheServiceSaysNo) {
    auto client = web(rig.host);
    ASSERT_TRUE(client);
    Link link{peer.base(), "c-1", "Desk", key};
    StepContext context{rig.host, rig.station, *client, link, {}};
    peer.queue_call(digest, "busy", {});
    peer.queue_call(digest, "gone", {});

    peer.fail_always(tc_peer::Endpoint::Answer, {.status = 503});
    testing::internal::CaptureStderr();
    post_answer(context, "busy", {{"ok", true}});
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(peer.count("POST", "/api/computer/calls/busy"), 5u);
    // Five tries have four waits between them and none after the last. These are fixed steps,
    // unlike the doubling between polls.
    EXPECT_EQ(clock.sleeps(), (std::vector<ms>{2s, 5s, 15s, 30s}));
    EXPECT_NE(said.find("Rota didn't take the answer (503 Service Unavailable)\n"), std::string::npos) << said;

    // A 404 is taken as final: one request, no further try.
    peer.fail_always(tc_peer::Endpoint::Answer, {.status = 404});
    post_answer(context, "gone", {{"ok", true}});
    EXPECT_EQ(peer.count("POST", "/api/computer/calls/gone"), 1u);
}

TEST(Work, ANewLoopLeavesOnlyItselfPollingAfterTheOlderLoopsPass) {
    tc_test::Rig rig;
    // Polls are held for up to 300 ms here, long enough for two loops polling at once to be seen.
    tc_peer::Peer peer(tc_peer::Options{.hold_cap = 300ms});
    std::string digest = tc_peer::sha256_hex(key);
    peer.register_key(digest, "c-1", "Desk");
    ASSERT_TRUE(rig.station.with([&](Inner& inner) { inner.saved.link = Link{peer.base(), "c-1", "Desk", key}; }));
    work(rig.host, rig.station);
    // The second loop must start while the first is already polling, or there would be no older
    // loop to give way.
    ASSERT_TRUE(peer.wait_for_requests("POST", "/api/computer/next", 1));
    work(rig.host, rig.station);
    // After the older loop's held poll has ended, one poll at a time is all that remains.
    std::this_thread::sleep_for(500ms);
    std::size_t most = 0;
    for (int i = 0; i < 200; ++i) {
        // 200 samples 5 ms apart cover about a second, several holds long. The highest must be
        // exactly 1: 0 would mean that nobody polls, 2 that the older loop lives on.
        most = std::max(most, peer.polls_now(digest));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(most, 1u);
    // Two at once is allowed for a moment, while the older loop's held poll runs out beside the
    // new loop's first.
    EXPECT_LE(peer.peak_polls(digest), 2u);
}

}  // namespace
