/*
 * Runs the HTTP client against a peer whose next answer most tests script with fail_next before
 * they send. The client's answer or error text is then checked, often together with the requests
 * the peer recorded. A status such as 503 or 302 still counts as an answer. A refused or dropped
 * connection, a timeout, a stop, an unverified certificate, an oversized body and a failed write
 * all come back as errors.
 */
#include "platform/http.hpp"

#include "peer/certs.hpp"
#include "peer/peer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The 90 second limit is long enough to matter only where a test passes a shorter one, as the
// 300ms timeout case does. An empty ca_file leaves the test authority out, which the certificate
// test relies on.
platform::http::Client client(std::string ca_file = {}, std::chrono::milliseconds whole = 90s) {
    platform::http::Settings settings;
    settings.user_agent = "TestAgent/1.0";
    settings.ca_file = std::move(ca_file);
    settings.whole_limit = whole;
    auto made = platform::http::Client::make(settings);
    EXPECT_TRUE(made) << made.error();
    return *made;
}

// The peer is given only the hash of this key, while the client sends the key itself as its bearer
// value. A test that registers nothing gets 401 from the peer's ordinary handling.
const std::string key = "tck_abc";

TEST(HttpClient, SendsBearerUserAgentAndJsonBody) {
    tc_peer::Peer peer;
    peer.register_key(tc_peer::sha256_hex(key), "c1", "Desk");
    // The call is queued under the key's hash before the client posts to it, so call-1 exists when
    // its answer arrives.
    peer.queue_call(tc_peer::sha256_hex(key), "call-1", {{"tool", "list"}});
    auto answer = client().send({"POST", peer.base() + "/api/computer/calls/call-1", key, R"({"ok":true})"});
    // The streamed error() is evaluated only when the assertion fails, so an answer that is there
    // is not asked for its error.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 204);
    auto seen = peer.requests_to("POST", "/api/computer/calls/call-1");
    // This has to be an ASSERT, because the lines below index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers["user-agent"], "TestAgent/1.0");
    EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + key);
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    EXPECT_EQ(seen[0].body, R"({"ok":true})");
    // The bytes were compared above; this compares the parsed value that the peer filed under
    // call-1.
    EXPECT_EQ(peer.answers("call-1").at(0), nlohmann::json({{"ok", true}}));
}

TEST(HttpClient, StatusesAreAnswersWithTheirWords) {
    tc_peer::Peer peer;
    // The script covers one request. The first send meets the 503, and the second gets the peer's
    // own 401 because it carries no key.
    peer.fail_next(tc_peer::Endpoint::Me, {.status = 503});
    auto answer = client().send({"GET", peer.base() + "/api/computer/me", key, {}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->status_text(), "503 Service Unavailable");
    auto unknown = client().send({"GET", peer.base() + "/api/computer/me", "", {}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 401);
    // Index 1 is the second request, as the scripted 503 was recorded too. An empty key must leave
    // the header out altogether rather than send "Bearer " with nothing after it.
    EXPECT_TRUE(peer.requests_to("GET", "/api/computer/me")[1].headers.count("authorization") == 0);
}

TEST(HttpClient, NeverFollowsRedirects) {
    tc_peer::Peer peer;
    // The target lies on the same peer, so a client that followed it would leave a second recorded
    // request. The count of one below is what rules that out.
    peer.fail_next(tc_peer::Endpoint::Me, {.status = 302, .headers = {{"Location", peer.base() + "/api/computer/log"}}});
    auto answer = client().send({"GET", peer.base() + "/api/computer/me", key, {}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(HttpClient, SendErrorsAreTexts) {
    // A port that was just free: nobody listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the kernel choose a free one. getsockname then writes the
    // chosen port back into address, in network byte order, hence the ntohs when the URL is built.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    auto refused = client().send({"GET", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", "", {}});
    ASSERT_FALSE(refused);
    // Leaving out the first letter lets the check match both "Connect" and "connect"; "imeout"
    // below does the same.
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

    tc_peer::Peer peer;
    peer.fail_next(tc_peer::Endpoint::Me, {.drop = true});
    auto dropped = client().send({"GET", peer.base() + "/api/computer/me", key, {}});
    EXPECT_FALSE(dropped);

    // The peer holds its answer for 3s, ten times the client's 300ms, so only the client's own
    // limit can end the wait this early.
    peer.fail_next(tc_peer::Endpoint::Me, {.delay = 3s, .then_normal = true});
    auto slow = client({}, 300ms).send({"GET", peer.base() + "/api/computer/me", key, {}});
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().find("imeout"), std::string::npos) << slow.error();
}

TEST(HttpClient, AStopEndsAHeldRequest) {
    tc_peer::Peer peer;
    peer.register_key(tc_peer::sha256_hex(key), "c1", "Desk");
    // The source is declared before the thread, so the jthread is joined before the source it
    // refers to is destroyed.
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    // The request asks for a wait of 20 and the client's own limit is 90s. Ending in under 5s
    // therefore shows that the stop, sent after 100ms, cut it short.
    auto held = client().send({"POST", peer.base() + "/api/computer/next?wait=20", key, {}}, stop.get_token());
    EXPECT_FALSE(held);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpClient, VerifiesCertificates) {
    // Declared first so that the certificate files outlive both peers that are given them.
    tc_test::TempDir dir;
    auto certs = tc_peer::make_test_certs(dir.path());
    tc_peer::Peer trusted({.tls = true, .cert_file = certs.cert_file, .key_file = certs.key_file});
    tc_peer::Peer self_signed(
        {.tls = true, .cert_file = certs.self_signed_cert_file, .key_file = certs.self_signed_key_file});

    auto accepted = client(certs.ca_file).send({"GET", trusted.base() + "/api/computer/me", key, {}});
    ASSERT_TRUE(accepted) << accepted.error();
    // The key was not registered with this peer, so 401 is the expected outcome: it proves that
    // the handshake passed and an HTTP answer came back.
    EXPECT_EQ(accepted->status, 401);

    EXPECT_FALSE(client(certs.ca_file).send({"GET", self_signed.base() + "/api/computer/me", key, {}}));
    // Without the test authority even the properly signed server is a stranger.
    EXPECT_FALSE(client().send({"GET", trusted.base() + "/api/computer/me", key, {}}));
    // No recorded request means the client gave up during the handshake, before the bearer key was
    // sent.
    EXPECT_TRUE(self_signed.requests().empty());
}

// Reads the whole file as bytes; one that cannot be opened gives an empty string.
std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An answer is never held past its limit, whether the server announces its length or not,
// and an endless one ends at the limit rather than at the time limit.
TEST(HttpClient, AnAnswerPastItsLimitIsRefused) {
    // The limit is set on the request and size is how many bytes the peer streams. With chunked
    // set the length is not announced, so the client can find the excess only by counting what
    // arrives.
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::uint64_t size;
        bool chunked;
        bool fits;
    };
    // This is 1,099,511,627,776 bytes. Reading it all within the 60s given below would take about
    // 18 GB a second, so a client that kept reading would run into the time limit instead.
    const std::uint64_t endless = std::uint64_t{1} << 40;
    const Case cases[] = {
        {"exactly the limit", 1000, 1000, false, true},
        {"exactly the limit, unannounced", 1000, 1000, true, true},
        {"one byte past", 1000, 1001, false, false},
        {"one byte past, unannounced", 1000, 1001, true, false},
        {"endless, announced", platform::http::default_answer_limit, endless, false, false},
        {"endless, unannounced", platform::http::default_answer_limit, endless, true, false},
    };
    tc_peer::Peer peer;
    for (const auto& c : cases) {
        // The scripted body is only the start of the stream, and the peer fills it up to size.
        // That is why the check below compares just the first 11 characters.
        peer.fail_next(tc_peer::Endpoint::Me, {.status = 200, .body = R"({"id":"c1"})", .streamed = c.size, .chunked = c.chunked});
        platform::http::Request request{"GET", peer.base() + "/api/computer/me", key, {}};
        request.answer_limit = c.limit;
        auto answer = client({}, 60s).send(request);
        if (c.fits) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error();
            EXPECT_EQ(answer->body.size(), c.size) << c.name;
            EXPECT_EQ(answer->body.substr(0, 11), R"({"id":"c1"})") << c.name;
            continue;
        }
        ASSERT_FALSE(answer) << c.name;
        // Comparing the exact text proves that the size limit ended the request; a timeout would
        // also fail, but with other words.
        EXPECT_EQ(answer.error(), platform::http::too_large(c.limit)) << c.name;
    }
}

TEST(HttpClient, ADownloadGoesToTheFileWithinItsLimit) {
    tc_test::TempDir dir;
    tc_peer::Peer peer;
    struct Case {
        const char* name;
        int status;
        std::uint64_t size;
        bool chunked;
        bool fits;
    };
    const std::uint64_t limit = 6u << 20;  // past the default, so the download's own limit is what counts
    // The limit is 6,291,456 bytes, so "past" streams 6,291,457, a single byte too many.
    const Case cases[] = {
        {"within", 200, limit, false, true},
        {"within, unannounced", 200, limit, true, true},
        {"past", 200, limit + 1, false, false},
        {"endless, unannounced", 200, std::uint64_t{1} << 40, true, false},
        {"an error page", 404, 100, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs a new name, because O_EXCL refuses a path that already exists.
        auto path = dir.path() / ("archive" + std::to_string(n++));
        int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        peer.fail_next(tc_peer::Endpoint::Me, {.status = c.status, .body = "PK", .streamed = c.size, .chunked = c.chunked});
        platform::http::Request request{"GET", peer.base() + "/api/computer/me", key, {}};
        request.answer_limit = limit;
        // The descriptor stays the test's own: download writes to it, and the test closes it
        // whatever the outcome.
        auto answer = client({}, 60s).download(request, file);
        ::close(file);
        if (!c.fits) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), platform::http::too_large(limit)) << c.name;
            // Bytes that arrived before the limit was noticed may already be in the file, but
            // never more than the limit.
            EXPECT_LE(std::filesystem::file_size(path), limit) << c.name;
            continue;
        }
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer->status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_TRUE(answer->body.empty()) << c.name;
            auto written = text_of(path);
            EXPECT_EQ(written.size(), c.size) << c.name;
            // The peer's filler is spaces, so the third byte shows that the stream went on after
            // the scripted "PK".
            EXPECT_EQ(written.substr(0, 3), "PK ") << c.name;
        } else {
            // Only the wanted answer reaches the file; an error page is there to be read.
            EXPECT_EQ(std::filesystem::file_size(path), 0u) << c.name;
            EXPECT_EQ(answer->body.size(), c.size) << c.name;
        }
    }
}

TEST(HttpClient, ADownloadThatCannotBeWrittenFails) {
    tc_test::TempDir dir;
    auto path = dir.path() / "archive";
    // Creates the empty file, since the open below has no O_CREAT.
    std::ofstream(path) << "";
    // A descriptor opened for reading refuses writes for every user. Taking write permission off
    // the file would not stop a test running as root.
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    tc_peer::Peer peer;
    peer.fail_next(tc_peer::Endpoint::Me, {.status = 200, .body = "PK", .streamed = 1000});
    auto answer = client().download({"GET", peer.base() + "/api/computer/me", key, {}}, file);
    ::close(file);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("couldn't write"), std::string::npos) << answer.error();
}

TEST(HttpClient, AMissingAuthorityFileIsAnError) {
    platform::http::Settings settings;
    // The failure has to come from make itself, before any request is sent.
    settings.ca_file = "/nonexistent/ca.pem";
    EXPECT_FALSE(platform::http::Client::make(settings));
}

}  // namespace
