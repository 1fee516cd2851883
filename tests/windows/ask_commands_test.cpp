/*
 * Follows a question from being asked to being answered. `pose` puts a plan into the station's
 * single waiting place, calls the given function to show it and returns a receiver.
 * `desk_question` reads the waiting plan as JSON, while `desk_answer`, `take_and_answer` and
 * `settle` take it out and send one word to that receiver. The tests watch three things: what the
 * receiver holds, which id still waits, and which windows the rig recorded as destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/ask_commands.hpp"

namespace {

using namespace tallowcreek_desktop_lib::desk;
using tc_agent::desk::Kind;
using tc_agent::desk::Plan;

struct Asking : testing::Test {
    tc_test::Rig rig;
    // One pair of id and row count for each call of the function that `shower` returns.
    std::vector<std::pair<std::string, std::size_t>> shown;

    ShowAsk shower(bool works = true) {
        // Captures the fixture, so it must not outlive the test. The call is recorded before the
        // failure is returned, so a failed show is listed too.
        return [this, works](const std::string& id, std::size_t rows) -> std::expected<void, std::string> {
            shown.emplace_back(id, rows);
            if (!works) return std::unexpected(std::string("no display"));
            return {};
        };
    }

    Plan edit_plan() const {
        Plan plan;
        plan.kind = Kind::change;
        plan.title = "Change notes.txt";
        plan.path = rig.dir.path() / "work" / "notes.txt";
        plan.root = rig.dir.path() / "work";
        plan.place = rig.dir.path() / "work";
        // Three short lines, which is where the row count of 3 in the first test comes from.
        plan.detail = "@@ -1 +1 @@\n-old\n+new\n";
        plan.sha = std::string(64, 'a');
        plan.may_remember = true;
        return plan;
    }

    std::optional<std::string> waiting_id() {
        // The id is copied out while the station is held, so the result stays valid after the
        // question is gone.
        return rig.station.with([](Inner& inner) -> std::optional<std::string> {
            if (!inner.waiting) return std::nullopt;
            return inner.waiting->id;
        }).value();
    }
};

TEST_F(Asking, TheQuestionShowsItsPlanWithHomePathsShort) {
    // With nothing waiting the call still succeeds, and its value is JSON null.
    EXPECT_EQ(desk_question(rig.station, false).value(), nullptr);

    auto receiver = pose(rig.station, "call-1", edit_plan(), shower());
    ASSERT_TRUE(receiver) << receiver.error();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("call-1"), std::size_t(3)));

    auto question = desk_question(rig.station, true);
    ASSERT_TRUE(question);
    // The whole object is compared, so a key that is added, lost or renamed fails here. Paths
    // under the rig's folder appear with "~".
    const nlohmann::json expected = {
        {"detail", "@@ -1 +1 @@\n-old\n+new\n"},
        {"folder", "work"},
        {"id", "call-1"},
        {"in", "~/work"},
        {"kind", "change"},
        {"may_always", true},
        {"night", true},
        {"path", "~/work/notes.txt"},
        {"replaces", true},
        {"sandboxed", true},
        {"title", "Change notes.txt"},
        {"to", nullptr},
    };
    EXPECT_EQ(*question, expected);
    // The text starts with "{", so position 1 is the first key. "detail" comes first because
    // nlohmann::json sorts its keys.
    EXPECT_EQ(question->dump().find("\"detail\""), 1u);  // keys in sorted order

    Plan move = edit_plan();
    move.kind = Kind::change;
    move.sha.reset();
    move.may_remember = false;
    move.to = rig.dir.path() / "work" / "old" / "notes.txt";
    // Takes the place of "call-1", which was never answered. The receiver is dropped at once, yet
    // the question can still be read.
    ASSERT_TRUE(pose(rig.station, "call-2", move, shower()));
    question = desk_question(rig.station, false);
    EXPECT_EQ((*question)["to"], "~/work/old/notes.txt");
    EXPECT_EQ((*question)["replaces"], false);
    EXPECT_EQ((*question)["may_always"], false);
}

TEST_F(Asking, OnlyTheThreeAnswerWordsAreTakenAndOnlyForTheWaitingId) {
    auto receiver = pose(rig.station, "call-1", edit_plan(), shower());
    ASSERT_TRUE(receiver);
    // The id is right, so only the word can be at fault: case counts, spaces aren't trimmed and an
    // empty word is refused. A refused word is an error and leaves the question waiting.
    for (const char* word : {"Once", "ONCE", "yes", "", "once "}) {
        auto answer = desk_answer(rig.host, rig.station, "call-1", word);
        ASSERT_FALSE(answer) << word;
        EXPECT_EQ(answer.error(), "Something went wrong in the app. Try again.");
    }
    // An answer for a question that no longer waits does nothing.
    EXPECT_EQ(desk_answer(rig.host, rig.station, "call-0", "once").value(), nullptr);
    EXPECT_EQ(waiting_id(), "call-1");
    EXPECT_TRUE(rig.destroyed.empty());

    EXPECT_EQ(desk_answer(rig.host, rig.station, "call-1", "always").value(), nullptr);
    // `try_recv` doesn't wait, so the word must have been delivered by the time `desk_answer`
    // returned.
    EXPECT_EQ(receiver->try_recv(), std::string("always"));
    EXPECT_EQ(waiting_id(), std::nullopt);
    EXPECT_EQ(rig.destroyed, std::vector<std::string>{"ask"});
    // Answered once only.
    EXPECT_EQ(desk_answer(rig.host, rig.station, "call-1", "deny").value(), nullptr);
    EXPECT_EQ(rig.destroyed.size(), 1u);
}

// An "always" without `may_remember` turns into "deny", not into "once". The caller sees the same
// success either way; only the receiver learns the difference.
TEST_F(Asking, AnAlwaysThatWasNotOfferedCountsAsNo) {
    for (bool offered : {true, false}) {
        Plan plan = edit_plan();
        plan.may_remember = offered;
        auto receiver = pose(rig.station, "call-1", plan, shower());
        ASSERT_TRUE(receiver);
        EXPECT_EQ(desk_answer(rig.host, rig.station, "call-1", "always").value(), nullptr);
        EXPECT_EQ(receiver->try_recv(), std::string(offered ? "always" : "deny")) << offered;
        EXPECT_EQ(waiting_id(), std::nullopt);
    }
    // One window closed for each round, the denied one included.
    EXPECT_EQ(rig.destroyed, (std::vector<std::string>{"ask", "ask"}));
}

TEST_F(Asking, ACloseBoundToAnOldQuestionLeavesANewerOneWaiting) {
    auto first = pose(rig.station, "call-1", edit_plan(), shower());
    auto second = pose(rig.station, "call-2", edit_plan(), shower());
    ASSERT_TRUE(first && second);
    // The first question was replaced: its waiter reads closed, as a dropped question does.
    EXPECT_FALSE(first->try_recv());
    // The return value says whether a question was taken. An id that doesn't match takes nothing,
    // so a late close of the first window can't deny the second question.
    EXPECT_FALSE(take_and_answer(rig.station, std::string("call-1"), "deny"));
    EXPECT_EQ(waiting_id(), "call-2");
    EXPECT_TRUE(take_and_answer(rig.station, std::string("call-2"), "deny"));
    EXPECT_EQ(second->try_recv(), std::string("deny"));
}

TEST_F(Asking, SettlingWithoutAnIdClosesWhateverWaits) {
    auto receiver = pose(rig.station, "call-1", edit_plan(), shower());
    // No id means whichever question waits. "gone" is none of the words `desk_answer` takes, but
    // `settle` passes it on as it is.
    settle(rig.host, rig.station, std::nullopt, "gone");
    EXPECT_EQ(receiver->try_recv(), std::string("gone"));
    EXPECT_EQ(rig.destroyed, std::vector<std::string>{"ask"});
    // Nothing waits: nothing to destroy.
    settle(rig.host, rig.station, std::nullopt, "gone");
    EXPECT_EQ(rig.destroyed.size(), 1u);
}

TEST_F(Asking, AQuestionThatCannotBeShownIsTakenOutAgain) {
    auto receiver = pose(rig.station, "call-1", edit_plan(), shower(false));
    ASSERT_FALSE(receiver);
    // The caller gets this general sentence and not the "no display" that the show function gave.
    EXPECT_EQ(receiver.error(), "The question could not be shown.");
    // If it stayed, a question without a window would go on waiting for an answer.
    EXPECT_EQ(waiting_id(), std::nullopt);
    EXPECT_EQ(desk_question(rig.station, false).value(), nullptr);
}

TEST_F(Asking, AFailedShowDoesNotTakeOutANewerQuestion) {
    // While the first window failed to show, a newer question took its place.
    ShowAsk racing = [this](const std::string&, std::size_t) -> std::expected<void, std::string> {
        // Posing from inside the show function works because "call-1" is already in place by then
        // and gets replaced. When its failure is handled afterwards, the id must be compared
        // before anything is removed, or "call-2" would be lost.
        auto newer = pose(rig.station, "call-2", edit_plan(), shower());
        EXPECT_TRUE(newer);
        return std::unexpected(std::string("no display"));
    };
    EXPECT_FALSE(pose(rig.station, "call-1", edit_plan(), racing));
    EXPECT_EQ(waiting_id(), "call-2");
}

}  // namespace
