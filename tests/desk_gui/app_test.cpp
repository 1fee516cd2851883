// The running application as `run` assembles it, on the test display, with the loopback peer
// as the workspace: its page links this computer through the set-up commands, and the calls
// the peer queues for an opened folder are answered, a change only after the ask window's
// page said yes. It runs with a private session bus of its own.
#include "tallowcreek_desktop_lib/run.hpp"
#include "tallowcreek_desktop_lib/setup.hpp"

#include "peer/peer.hpp"
#include "platform/runtime.hpp"
#include "support/gui.hpp"
#include "support/temp_dir.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"
#include "tallowcreek_desktop_lib/updates/updater.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using tc_test::PrivateBus;

// This suite's waits end sooner than the support's.
constexpr auto wait_limit = 30s;
constexpr auto script_limit = 10s;

class LinkedApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        bus_ = std::make_unique<PrivateBus>();
    }
    void TearDown() override {
        if (!app_) return;
        if (auto station = app_->try_state<desk::Station>()) station->generation().fetch_add(1);
        tc_test::close_windows(*app_, 10s);
    }

    platform::App& start(std::vector<std::string> args) {
        args.insert(args.begin(), "desk_gui");
        Context context = build_context();
        context.info.identifier += ".deskgui";
        app_ = std::make_unique<platform::App>(context.info, std::move(args));
        Seams seams;
        // The update loop checks the feed 15 s after setup: keep that on this machine.
        seams.update_endpoints = {{"https://127.0.0.1:9/latest.json"}};
        auto step = assemble(*app_, context, seams);
        const auto started = step(*app_);
        EXPECT_TRUE(started) << started.error();
        return *app_;
    }

    std::string eval(platform::Window* window, const std::string& script) {
        return tc_test::eval(window, script, script_limit);
    }

    // Calls a command from the window's page and gives "ok <answer>" or "no <error>".
    std::string invoke(platform::Window* window, const std::string& command, const json& args = json::object()) {
        static int n = 0;
        const std::string slot = "window.__answer" + std::to_string(++n);
        eval(window, "window.__TC_IPC__.invoke(" + json(command).dump() + ", " + args.dump() + ").then(v => " +
                         slot + " = 'ok ' + JSON.stringify(v), e => " + slot + " = 'no ' + JSON.stringify(e)); 0");
        std::string last;
        tc_test::spin_until([&] {
            last = eval(window, slot + " || ''");
            return last != "\"\"" && !last.starts_with("<error");
        }, wait_limit);
        auto text = json::parse(last, nullptr, false);
        return text.is_string() ? text.get<std::string>() : last;
    }

    std::optional<json> answer_of(const std::string& id) {
        std::optional<json> out;
        tc_test::spin_until([&] {
            auto answers = peer_.answers(id);
            if (!answers.empty()) out = answers.front();
            return out.has_value();
        }, wait_limit);
        return out;
    }

    tc_test::XdgHome home_;
    tc_test::ScopedEnv u_{"TC_URL", nullptr};
    tc_peer::Peer peer_{tc_peer::Options{.hold_cap = 500ms}};
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<platform::App> app_;
};

TEST_F(LinkedApp, TheWorkspaceLinksThisComputerAndItsCallsAreAnswered) {
    fs::path work = home_.mkdir("work");
    home_.write("work/a.csv", "1,2");
    peer_.set_limits({{"level", "full"}, {"may_skip", false}, {"whole", false}});
    auto& app = start({"--url", peer_.base() + "/"});
    auto* main = app.window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(tc_test::spin_until([&] { return main->url() == peer_.base() + "/"; }, wait_limit));
    ASSERT_TRUE(tc_test::spin_until([&] { return eval(main, "typeof window.__TC_IPC__") == "\"object\""; }, wait_limit));

    std::string linking = invoke(main, "desk_link");
    ASSERT_EQ(linking.rfind("ok ", 0), 0u) << linking;
    auto digest = json::parse(linking.substr(3))["key_hash"].get<std::string>();
    peer_.register_key(digest, "c-1", "Desk");
    ASSERT_EQ(invoke(main, "desk_linked"), "ok null");

    // The person opens the folder in the Computer access window; here it is put in directly.
    auto& station = app.state<desk::Station>();
    ASSERT_TRUE(station.with([&](desk::Inner& inner) {
        inner.saved.rules.folders = {{work, tc_agent::desk::Level::full}};
    }));
    std::string state = invoke(main, "desk_state");
    EXPECT_NE(state.find(R"(\"linked\":true,\"id\":\"c-1\")"), std::string::npos) << state;
    EXPECT_EQ(invoke(main, "desk_read", {{"path", "~/work/a.csv"}}), "ok \"MSwy\"");

    peer_.queue_call(digest, "look", {{"tool", "list"}, {"path", "~/work"}});
    auto looked = answer_of("look");
    ASSERT_TRUE(looked);
    EXPECT_EQ((*looked)["answer"], "looked") << *looked;

    peer_.queue_call(digest, "make", {{"tool", "write"}, {"path", "~/work/b.txt"}, {"content", "made"}});
    ASSERT_TRUE(tc_test::spin_until([&] { return app.window("ask") != nullptr; }, wait_limit));
    auto* ask = app.window("ask");
    ASSERT_TRUE(tc_test::spin_until([&] { return eval(ask, "typeof window.__TC_IPC__") == "\"object\""; }, wait_limit));
    std::string question = invoke(ask, "desk_question");
    ASSERT_EQ(question.rfind("ok ", 0), 0u) << question;
    EXPECT_EQ(json::parse(question.substr(3))["id"], "make");
    // The answer closes the window, so its promise is not waited for here.
    eval(ask, "window.__TC_IPC__.invoke('desk_answer', {id: 'make', answer: 'once'}); 0");
    ask = nullptr;
    auto made = answer_of("make");
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)["answer"], "once") << *made;
    EXPECT_TRUE(fs::exists(work / "b.txt"));
    EXPECT_TRUE(tc_test::spin_until([&] { return app.window("ask") == nullptr; }, 10s));
}

}  // namespace
