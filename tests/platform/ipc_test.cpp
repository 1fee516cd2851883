/*
 * Checks the command registry that answers calls from pages, the decoding of call arguments, and
 * the escaping of notification text. A test registers handlers, dispatches a call with a capturing
 * reply, and then looks at the last answer and at how often the reply was used. The expected error
 * texts are compared word for word, so rewording one in the platform code needs the same change
 * here.
 */
#include "platform/ipc.hpp"
#include "platform/notify.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::ipc::Answer;
using platform::ipc::Call;
using platform::ipc::Registry;
using platform::ipc::Reply;

struct Captured {
    int count = 0;
    Answer last;
};

// The reply keeps a reference to the Captured, so that object must outlive the reply and whatever
// thread it is moved to.
Reply capture(Captured& into) {
    return Reply([&into](Answer answer) {
        ++into.count;
        into.last = std::move(answer);
    });
}

TEST(Registry, RunsSyncAndAsyncCommandsByExactName) {
    Registry commands;
    commands.sync("page_theme", [](const Call& call) -> Answer { return call.args.value("night", false); });
    commands.async("desk_scan", [](Call, Reply reply) {
        // Joining the thread means the answer has been given before the handler returns, so the
        // checks below need no wait.
        std::thread([reply = std::move(reply)]() mutable { reply.ok("scanned"); }).join();
    });

    Captured sync, async, unknown, cased;
    commands.dispatch({"page_theme", {{"night", true}}, {}}, capture(sync));
    commands.dispatch({"desk_scan", nlohmann::json::object(), {}}, capture(async));
    commands.dispatch({"desk_nothing", nlohmann::json::object(), {}}, capture(unknown));
    commands.dispatch({"Page_theme", nlohmann::json::object(), {}}, capture(cased));

    EXPECT_EQ(sync.last, Answer(true));
    EXPECT_EQ(async.last, Answer("scanned"));
    EXPECT_EQ(unknown.last, Answer(std::unexpected("Command desk_nothing not found")));
    EXPECT_EQ(cased.last, Answer(std::unexpected("Command Page_theme not found")));
    for (const auto* c : {&sync, &async, &unknown, &cased}) EXPECT_EQ(c->count, 1);
}

TEST(Registry, AnswersOnceAndADroppedReplyFailsPlainly) {
    Registry commands;
    commands.async("twice", [](Call, Reply reply) {
        reply.ok(1);
        reply.ok(2);
    });
    // The reply is destroyed unanswered when the handler returns, and that alone must send the
    // general error to the caller.
    commands.async("dropped", [](Call, Reply) {});
    // The call carries an empty object, so at() throws. The registry must turn the exception into
    // the same general error and not let it leave dispatch.
    commands.sync("throws", [](const Call& call) -> Answer { return call.args.at("missing"); });

    Captured twice, dropped, throws;
    commands.dispatch({"twice", nlohmann::json::object(), {}}, capture(twice));
    commands.dispatch({"dropped", nlohmann::json::object(), {}}, capture(dropped));
    commands.dispatch({"throws", nlohmann::json::object(), {}}, capture(throws));

    EXPECT_EQ(twice.count, 1);
    EXPECT_EQ(twice.last, Answer(1));
    const Answer broken = std::unexpected("Something went wrong in the app. Try again.");
    EXPECT_EQ(dropped.last, broken);
    EXPECT_EQ(throws.last, broken);
}

TEST(Registry, ArgumentDecodingNamesKeyAndCommand) {
    Call call{"page_theme", {{"night", "yes"}}, {}};
    // The value is the string "yes", so reading it as bool fails, while reading the same key as a
    // string further down succeeds.
    auto night = platform::ipc::arg<bool>(call, "night");
    ASSERT_FALSE(night);
    EXPECT_TRUE(night.error().starts_with("invalid args `night` for command `page_theme`: ")) << night.error();
    auto missing = platform::ipc::arg<std::string>(call, "workspace");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `workspace` for command `page_theme`: missing field `workspace`");
    EXPECT_EQ(platform::ipc::arg<std::string>(call, "night"), "yes");
    EXPECT_EQ(platform::ipc::not_allowed("desk_view"), "Command desk_view not allowed by ACL");
}

TEST(Notify, BodyIsEscapedOnlyForServersThatReadMarkup) {
    const char* body = "Smith & <b>Sons</b> · \"open\"";
    EXPECT_EQ(platform::notify::body_for_server(body, true), "Smith &amp; &lt;b&gt;Sons&lt;/b&gt; · &quot;open&quot;");
    EXPECT_EQ(platform::notify::body_for_server(body, false), body);
}

}  // namespace
