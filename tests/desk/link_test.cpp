#include "tallowcreek_desktop_lib/desk/link.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "peer/certs.hpp"
#include "peer/peer.hpp"
#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tallowcreek_desktop_lib/desk/work.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tallowcreek_desktop_lib::desk;

template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

int closed_port() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

tc_peer::Options quick() { return tc_peer::Options{.hold_cap = 200ms}; }

TEST(ComputerKey, HasItsFormAndItsDigest) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto key = make_key();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->size(), 47u);
        EXPECT_TRUE(std::regex_match(*key, std::regex("tck_[A-Za-z0-9_-]{43}"))) << *key;
        std::string digest = key_hash(*key);
        EXPECT_TRUE(std::regex_match(digest, std::regex("[0-9a-f]{64}")));
        EXPECT_EQ(digest, tc_peer::sha256_hex(*key));
        seen.insert(*key);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Origin, AcceptsOnlyWorkspacePages) {
    tc_test::Rig rig;
    struct Case {
        const char* url;
        const char* origin;  // null: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:5173/setup", "http://127.0.0.1:5173"},
        {"http://localhost:80/x", "http://localhost"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"https://app.rota.test:443/tickets?x=1", "https://app.rota.test"},
        {"https://app.rota.test:8443/", "https://app.rota.test:8443"},
        {"https://solutions.rota.test/", "https://solutions.rota.test"},
        {"https://demo.rota.test/try", "https://demo.rota.test"},
        {"https://localhost/", nullptr},
        {"http://app.rota.test/", nullptr},
        {"https://evil.test/", nullptr},
        {"https://app.rota.test.evil.test/", nullptr},
        {"https://user@evil.test/@app.rota.test", nullptr},
        {"tc://app/computer.html", nullptr},
        {"about:blank", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = origin(rig.host, c.url);
        if (c.origin) {
            EXPECT_EQ(got ? *got : "refused: " + got.error(), c.origin) << c.url;
        } else {
            EXPECT_EQ(got ? "accepted" : got.error(), "Open your workspace first.") << c.url;
        }
    }
}

TEST(Local, KnowsTheApplicationsOwnPages) {
    EXPECT_TRUE(local("tc://app/computer.html"));
    EXPECT_TRUE(local("tc://other/ask.html"));
    EXPECT_TRUE(local("http://app/index.html"));
    EXPECT_FALSE(local("https://app.rota.test/"));
    EXPECT_FALSE(local("https://application/"));
    EXPECT_FALSE(local("not a url"));
}

TEST(ComputerName, IsNeverEmpty) { EXPECT_FALSE(computer_name().empty()); }

TEST(Web, SpeaksWithItsUserAgentFollowsNoRedirectAndVerifiesTls) {
    tc_test::Rig rig;
    auto certs = tc_peer::make_test_certs(rig.dir.path() / "certs");
    tc_peer::Peer trusted({.tls = true, .cert_file = certs.cert_file, .key_file = certs.key_file});
    tc_peer::Peer self_signed(
        {.tls = true, .cert_file = certs.self_signed_cert_file, .key_file = certs.self_signed_key_file});
    rig.host.ca_file = certs.ca_file;
    trusted.fail_next(tc_peer::Endpoint::Me, {.status = 307, .headers = {{"Location", trusted.base() + "/api/computer/log"}}});

    auto client = web(rig.host);
    ASSERT_TRUE(client) << client.error();
    auto moved = client->send(request("GET", trusted.base() + "/api/computer/me", "k"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->status, 307);
    ASSERT_EQ(trusted.requests().size(), 1u);
    EXPECT_EQ(trusted.requests()[0].headers["user-agent"], "TallowCreekDesktop/0.2.1");
    EXPECT_EQ(client->settings().whole_limit, 90s);
    EXPECT_EQ(client->settings().connect_limit, 15s);

    EXPECT_FALSE(client->send(request("GET", self_signed.base() + "/api/computer/me", "k")));
    EXPECT_TRUE(self_signed.requests().empty());
}

struct Linking : testing::Test {
    tc_test::Rig rig;
    tc_peer::Peer peer{quick()};
    std::string page() const { return peer.base() + "/settings/computer"; }

    // desk_link, then what the web application does with the digest.
    std::string start(const std::string& id = "c-1", const std::string& name = "Anna's desk") {
        auto answer = desk_link(rig.host, rig.station, page());
        EXPECT_TRUE(answer) << answer.error();
        std::string digest = (*answer)["key_hash"];
        peer.register_key(digest, id, name);
        return digest;
    }
    std::optional<Link> link() { return rig.station.with([](Inner& inner) { return inner.saved.link; }).value(); }
};

TEST_F(Linking, ALinkIsSavedLoggedAndPolledWithTheNewKey) {
    ASSERT_TRUE(rig.station.with([](Inner& inner) {
        inner.saved.rules.folders.push_back({"/home/x", tc_agent::desk::Level::full});
        inner.saved.chosen = true;
        inner.skip = true;
        inner.trouble = "old trouble";
    }));
    auto first = desk_link(rig.host, rig.station, page());
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["os"], "mac");
    EXPECT_EQ((*first)["version"], "0.2.1");
    EXPECT_EQ((*first)["name"], computer_name());
    EXPECT_EQ(first->size(), 4u);
    // A second desk_link replaces the first key.
    std::string digest = start();
    EXPECT_NE(digest, (*first)["key_hash"]);
    peer.set_limits({{"level", "full"}, {"may_skip", true}, {"whole", false}});

    auto linked = desk_linked(rig.host, rig.station, page());
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_TRUE(linked->is_null());

    auto saved = read_saved(tc_test::read_file(rig.file()));
    ASSERT_TRUE(saved && saved->link);
    EXPECT_EQ(saved->link->base, peer.base());
    EXPECT_EQ(saved->link->id, "c-1");
    EXPECT_EQ(saved->link->name, "Anna's desk");
    EXPECT_EQ(key_hash(saved->link->key), digest);
    EXPECT_EQ(saved->rules, tc_agent::desk::Rules{});
    EXPECT_FALSE(saved->chosen);
    auto inner = rig.station.with([](Inner& i) { return std::make_tuple(i.skip, i.limits, i.trouble, i.pending.has_value()); });
    EXPECT_EQ(*inner, std::make_tuple(false, tc_agent::desk::Limits{tc_agent::desk::Level::full, true, false},
                                      std::string(), false));

    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "computer_linked");
    EXPECT_EQ(entries[0].data, nlohmann::json({{"as", "Anna's desk"}}));

    ASSERT_TRUE(peer.wait_for_requests("POST", "/api/computer/next", 1));
    auto polls = peer.requests_to("POST", "/api/computer/next");
    EXPECT_EQ(polls[0].target, "/api/computer/next?wait=20");
    EXPECT_EQ(tc_peer::sha256_hex(polls[0].bearer), digest);
    EXPECT_EQ(peer.requests_to("GET", "/api/computer/me").at(0).bearer, saved->link->key);
}

TEST_F(Linking, EachFailureHasItsSentence) {
    EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(), "Start linking again.");

    // Started on one origin, confirmed from another: refused, and the pending link is gone.
    start();
    std::string other = "http://localhost:" + std::to_string(peer.port()) + "/";
    EXPECT_EQ(desk_linked(rig.host, rig.station, other).error(), "Start linking again.");
    EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(), "Start linking again.");

    start();
    peer.fail_next(tc_peer::Endpoint::Me, {.status = 403});
    EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(),
              "MIRELAN did not accept this computer. Start linking again.");

    start();
    peer.set_me_answer(nlohmann::json{{"id", "c-1"}, {"name", "n"}});
    EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(), "Something went wrong in the app. Try again.");
    start();
    peer.set_me_answer(nlohmann::json{{"id", "c-1"}, {"limits", {{"level", "everything"}}}});
    EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(), "Something went wrong in the app. Try again.");
    peer.set_me_answer(std::nullopt);
    // A member of the limits given twice is no answer the service could mean.
    for (const char* body : {R"({"id": "c-1", "limits": {"level": "look", "level": "full"}})",
                             R"({"id": "c-1", "limits": {"level": "look"}, "limits": {"level": "full"}})"}) {
        start();
        peer.fail_next(tc_peer::Endpoint::Me, {.status = 200, .body = body});
        EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(), "Something went wrong in the app. Try again.") << body;
    }

    // Nested past reading, or larger than any answer: unreadable, and nothing is linked.
    const tc_peer::Failure hostile[] = {
        {.garbage = true},
        {.status = 200, .body = R"({"id": "c-1", "limits": {}, "x": )" + std::string(200'000, '[') + std::string(200'000, ']') + "}"},
        {.status = 200, .body = R"({"id": "c-1", "limits": {}})", .streamed = 100u << 20, .chunked = true},
    };
    for (const auto& failure : hostile) {
        start();
        peer.fail_next(tc_peer::Endpoint::Me, failure);
        testing::internal::CaptureStderr();
        EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(),
                  "MIRELAN can't be reached. Check this computer's internet connection.");
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Rota can't be reached: ", 0), 0u);
    }

    start();
    peer.fail_next(tc_peer::Endpoint::Me, {.garbage = true});
    testing::internal::CaptureStderr();
    EXPECT_EQ(desk_linked(rig.host, rig.station, page()).error(),
              "MIRELAN can't be reached. Check this computer's internet connection.");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Rota can't be reached: ", 0), 0u);

    std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    ASSERT_TRUE(desk_link(rig.host, rig.station, nowhere));
    testing::internal::CaptureStderr();
    EXPECT_EQ(desk_linked(rig.host, rig.station, nowhere).error(),
              "MIRELAN can't be reached. Check this computer's internet connection.");
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("Rota can't be reached: ", 0), 0u) << said;

    EXPECT_EQ(desk_link(rig.host, rig.station, "https://evil.test/").error(), "Open your workspace first.");
    EXPECT_FALSE(link());
    EXPECT_FALSE(std::filesystem::exists(rig.file()));
}

TEST_F(Linking, AnIdOrNameThatIsNotTextIsTakenAsEmpty) {
    start();
    peer.set_me_answer(nlohmann::json{{"id", 5}, {"limits", nlohmann::json::object()}});
    ASSERT_TRUE(desk_linked(rig.host, rig.station, page()));
    EXPECT_EQ(link()->id, "");
    EXPECT_EQ(link()->name, "");
}

TEST_F(Linking, UnlinkWhileOfflineStillForgetsHere) {
    ASSERT_TRUE(rig.station.with([](Inner& inner) {
        inner.saved.link = Link{"http://127.0.0.1:" + std::to_string(closed_port()), "c-1", "N", "tck_x"};
        inner.saved.chosen = true;
        inner.limits.level = tc_agent::desk::Level::full;
        inner.trouble = "kept";
    }));
    auto unlinked = desk_unlink(rig.host, rig.station);
    ASSERT_TRUE(unlinked) << unlinked.error();
    EXPECT_FALSE(link());
    EXPECT_EQ(*read_saved(tc_test::read_file(rig.file())), Saved{});
    EXPECT_EQ(rig.closed, std::vector<std::string>{"computer"});
    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "computer_unlinked");
    EXPECT_EQ(entries[0].data, nlohmann::json::object());
    auto inner = rig.station.with([](Inner& i) { return std::make_pair(i.limits, i.trouble); });
    EXPECT_EQ(inner->first, tc_agent::desk::Limits{});
    EXPECT_EQ(inner->second, "kept");
}

TEST_F(Linking, UnlinkDropsTheLinkAtTheServiceAndAnswersAnOpenQuestionGone) {
    std::string digest = start();
    ASSERT_TRUE(desk_linked(rig.host, rig.station, page()));
    ASSERT_TRUE(peer.wait_for_requests("POST", "/api/computer/next", 1));
    auto [sender, receiver] = platform::OneShot<std::string>::make();
    ASSERT_TRUE(rig.station.with([&](Inner& inner) { inner.waiting = Waiting{"call-1", nullptr, std::move(sender), true}; }));

    ASSERT_TRUE(desk_unlink(rig.host, rig.station));
    EXPECT_FALSE(peer.known(digest));
    EXPECT_EQ(peer.requests_to("DELETE", "/api/computer/me").at(0).bearer.size(), 47u);
    EXPECT_EQ(*receiver.recv_for(1s), "gone");
    EXPECT_EQ(rig.destroyed, std::vector<std::string>{"ask"});
    // The loop stops: no poll starts after the unlink has been answered.
    std::this_thread::sleep_for(400ms);
    std::size_t polls = peer.count("POST", "/api/computer/next");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(peer.count("POST", "/api/computer/next"), polls);
}

TEST_F(Linking, RelinkingSurvivesTheOldServersAnswerToTheOldKey) {
    start();
    ASSERT_TRUE(desk_linked(rig.host, rig.station, page()));
    ASSERT_TRUE(peer.wait_for_requests("POST", "/api/computer/next", 1));
    std::string old_key = link()->key;

    // The new workspace is another server; linking there deletes the old link at the old one,
    // whose held poll then answers the old key with 401.
    tc_peer::Peer other(quick());
    std::string page_b = other.base() + "/settings";
    auto answer = desk_link(rig.host, rig.station, page_b);
    ASSERT_TRUE(answer);
    std::string digest_b = (*answer)["key_hash"];
    other.register_key(digest_b, "c-2", "B");
    ASSERT_TRUE(desk_linked(rig.host, rig.station, page_b));

    ASSERT_TRUE(other.wait_for_requests("POST", "/api/computer/next", 3));
    EXPECT_TRUE(eventually([&] { return peer.polls_now(tc_peer::sha256_hex(old_key)) == 0; }));
    EXPECT_EQ(link()->base, other.base());
    EXPECT_EQ(read_saved(tc_test::read_file(rig.file()))->link->id, "c-2");
    EXPECT_EQ(other.peak_polls(digest_b), 1u);
    for (const auto& entry : rig.entries()) EXPECT_NE(entry.kind, "computer_unlinked");
    EXPECT_EQ(peer.requests_to("DELETE", "/api/computer/me").at(0).bearer, old_key);
}

}  // namespace

namespace {

TEST(Note, PostsALineToTheCompanyLogOnlyWhenLinked) {
    tc_test::Rig rig;
    tc_peer::Peer peer;
    const std::string key = "tck_note";
    peer.register_key(tc_peer::sha256_hex(key), "c-1", "Desk");
    note(rig.host, rig.station, "not linked yet");
    EXPECT_TRUE(peer.requests().empty());

    ASSERT_TRUE(rig.station.with([&](Inner& inner) { inner.saved.link = Link{peer.base(), "c-1", "Desk", key}; }));
    note(rig.host, rig.station, "Read ~/notes.txt");
    EXPECT_EQ(peer.log_lines(), std::vector<std::string>{"Read ~/notes.txt"});
    EXPECT_EQ(peer.requests_to("POST", "/api/computer/log").at(0).bearer, key);

    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.saved.link->base = "http://127.0.0.1:" + std::to_string(closed_port());
    }));
    testing::internal::CaptureStderr();
    note(rig.host, rig.station, "lost");
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("The company log missed a line: ", 0), 0u) << said;
}

}  // namespace
