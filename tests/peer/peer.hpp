#pragma once

// A stand-in for the workspace's web service on 127.0.0.1, speaking the computer-access
// protocol: proving and dropping a link, the long poll for calls, still-wanted checks,
// answers and company log lines. Tests script its failures and read back every request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tc_peer {

using Clock = std::chrono::steady_clock;

struct Recorded {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string bearer;  // the token of "Authorization: Bearer …", else empty
    Clock::time_point started;
    Clock::time_point ended;
};

// Which exchange a scripted failure replaces.
enum class Endpoint { Me, Drop, Next, Wanted, Answer, Log };

// What the peer does instead of its normal answer.
struct Failure {
    int status = 500;                 // the status to answer with
    std::string body = "{}";          // with this body
    std::vector<std::pair<std::string, std::string>> headers = {};
    bool garbage = false;             // answer 200 with a body that is not JSON
    bool drop = false;                // cut the connection in the middle of the answer
    std::chrono::milliseconds delay{0};  // wait this long first (then answer normally if nothing else is set)
    bool then_normal = false;         // after the delay, answer as usual
    // When set, the answer is `body` and then spaces up to this many bytes, made as it is sent
    // (so a test can answer with more than it could hold). `chunked` leaves the length unsaid.
    std::uint64_t streamed = 0;
    bool chunked = false;
};

struct Options {
    bool tls = false;
    std::string cert_file = {};  // PEM, for tls
    std::string key_file = {};
    // How long a poll is held at most when nothing waits (the request asks for 20 s).
    std::chrono::milliseconds hold_cap{std::chrono::seconds(20)};
};

class Peer {
public:
    explicit Peer(Options options = {});
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // "http://127.0.0.1:{port}" (https with tls).
    std::string base() const;
    int port() const;

    // What the web application does with the digest that desk_link gave the page.
    void register_key(const std::string& key_hash, const std::string& id, const std::string& name);
    // The service forgets a computer: its key gets 401 from now on.
    void revoke(const std::string& key_hash);
    bool known(const std::string& key_hash) const;

    // The owner's limits sent with /me and every poll; null leaves the member out.
    void set_limits(nlohmann::json limits);
    // The whole answer of /me, replacing the normal one (for malformed answers).
    void set_me_answer(std::optional<nlohmann::json> answer);

    // Queues a call for the computer with this key digest.
    void queue_call(const std::string& key_hash, const std::string& id, nlohmann::json call);
    void set_wanted(const std::string& id, bool wanted);
    // Answers posted for a call, in arrival order.
    std::vector<nlohmann::json> answers(const std::string& id) const;
    std::vector<std::string> log_lines() const;

    // The next `times` requests to `endpoint` get `failure`.
    void fail_next(Endpoint endpoint, Failure failure, int times = 1);
    // Every request to `endpoint` gets `failure` until cleared.
    void fail_always(Endpoint endpoint, Failure failure);
    void clear_failures();

    std::vector<Recorded> requests() const;
    std::vector<Recorded> requests_to(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;
    // The most polls of one key that were held at the same moment.
    std::size_t peak_polls(const std::string& key_hash) const;
    std::size_t polls_now(const std::string& key_hash) const;

    // Waits until `count(method, path)` reaches `at_least`; false after `timeout`.
    bool wait_for_requests(const std::string& method, const std::string& path, std::size_t at_least,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex SHA-256 of a text, the way the service keys computers.
std::string sha256_hex(const std::string& text);

}  // namespace tc_peer
