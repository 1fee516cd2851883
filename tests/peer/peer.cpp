/*
 * Runs an HTTP or HTTPS server on a thread of its own and answers from tables that a test fills
 * through the Peer methods. A request is first recorded by the pre-routing handler; its API route
 * then adds the body, lets a scripted failure take over, checks the bearer token by its digest and
 * builds the normal answer. Server threads and test threads meet in Peer::State, where one mutex
 * guards the tables and one condition variable wakes held polls, delays and wait_for_requests.
 * Shutdown depends on order: the stop flag is set and waiters are woken before the server thread
 * is joined.
 */
#include "peer/peer.hpp"

#include <httplib.h>
#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tc_peer {

std::string sha256_hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        // High four bits first, then the low four: the byte 0xaf gives "a" and then "f", so 32
        // bytes become 64 characters.
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
    }
    return out;
}

namespace {

struct Computer {
    std::string id;
    std::string name;
};

struct QueuedCall {
    std::string id;
    nlohmann::json call;
};

// A failure set for one endpoint and how many more requests it applies to; at 0 the entry stays in
// the map but due() ignores it.
struct Script {
    Failure failure;
    int times = 0;  // < 0: until cleared
};

// The scheme is matched exactly, including case and the one space: "Bearer abc" gives "abc", while
// "bearer abc" or a missing header gives an empty string, which computer_of() refuses.
std::string bearer_of(const httplib::Request& request) {
    auto header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0) return {};
    return header.substr(prefix.size());
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Everything the handlers and the Peer methods share. The options, server and port are set in the
// constructor before the server thread starts and are only read afterwards, so they are used
// without the mutex.
struct Peer::State {
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    // Guards the members below it. It is not recursive, so a method that locks it must not call
    // another that does, such as due(), pause() or computer_of().
    mutable std::mutex mutex;
    // Shared by waiters with different conditions, so it is signalled with notify_all; notify_one
    // could wake a waiter whose condition still fails and leave the right one asleep.
    mutable std::condition_variable changed;
    bool stopping = false;
    // Keyed by the hex digest of the bearer token, as are calls, polls_now and peak_polls; the
    // token itself is not the key.
    std::map<std::string, Computer> computers;
    nlohmann::json limits = {{"level", "change"}, {"may_skip", false}, {"whole", false}};
    // When set, on_me() sends this in place of the whole normal body, but still only to a known
    // computer.
    std::optional<nlohmann::json> me_answer;
    std::map<std::string, std::deque<QueuedCall>> calls;
    std::map<std::string, bool> wanted;
    // Each id ever queued. It outlives the entry in calls, so a call that a poll has already taken
    // can still be asked about and answered.
    std::set<std::string> call_ids;
    std::map<std::string, std::vector<nlohmann::json>> answers;
    std::vector<std::string> log_lines;
    std::map<Endpoint, Script> scripts;
    // Only ever appended to, so an index handed out by the pre-routing handler stays valid for
    // keep_body() and the logger.
    std::vector<Recorded> requests;
    std::map<std::string, std::size_t> polls_now;
    std::map<std::string, std::size_t> peak_polls;

    // Takes the scripted failure for this endpoint, if one is due.
    std::optional<Failure> due(Endpoint endpoint) {
        std::lock_guard lock(mutex);
        auto found = scripts.find(endpoint);
        if (found == scripts.end() || found->second.times == 0) return std::nullopt;
        // Only a positive count is used up: 2 covers two requests and then rests at 0, while -1 is
        // never changed. A failure that merely delays uses up a turn as well.
        if (found->second.times > 0) --found->second.times;
        return found->second.failure;
    }

    // Waits `delay` unless the peer is stopping.
    void pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // The wait gives up the mutex, so other requests go on during the delay, and the
        // destructor's signal ends it early.
        changed.wait_for(lock, delay, [&] { return stopping; });
    }

    // Answers with the failure; false when the failure only delayed a normal answer.
    bool apply(const Failure& failure, httplib::Response& response) {
        // The checks below go by precedence: then_normal wins over drop, drop over garbage, and
        // garbage over the status, headers and body. A delay without then_normal is still followed
        // by a failure answer.
        if (failure.delay.count() > 0) pause(failure.delay);
        if (failure.then_normal) return false;
        if (failure.drop) {
            response.status = 200;
            // A body promised and never sent: the client sees the connection close mid-answer.
            response.set_content_provider(
                4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return true;
        }
        if (failure.garbage) {
            response.status = 200;
            response.set_content("<html>this is not json", "application/json");
            return true;
        }
        response.status = failure.status;
        for (const auto& [name, value] : failure.headers) response.set_header(name, value);
        if (failure.streamed > 0) {
            stream(failure, response);
            return true;
        }
        response.set_content(failure.body, "application/json");
        return true;
    }

    // Sends the body in pieces as the client takes them; a client that hangs up ends it.
    static void stream(const Failure& failure, httplib::Response& response) {
        // A body longer than `streamed` is sent whole, not cut.
        std::uint64_t total = std::max<std::uint64_t>(failure.streamed, failure.body.size());
        // 1: a piece went out, 0: all went out, -1: the client is gone.
        auto piece = [start = failure.body, total, sent = std::uint64_t{0}](httplib::DataSink& sink) mutable {
            static const std::string spaces(64 * 1024, ' ');
            if (sent >= total) return 0;
            const std::string& from = sent < start.size() ? start : spaces;
            std::size_t offset = sent < start.size() ? static_cast<std::size_t>(sent) : 0;
            // Limited both by what is left of the source and by what is left of the total. With
            // body "{}" and streamed 100000 the pieces are 2 bytes, then 65536 spaces, then 34462
            // spaces.
            std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(from.size() - offset, total - sent));
            if (!sink.write(from.data() + offset, size)) return -1;
            sent += size;
            return 1;
        };
        if (failure.chunked) {
            response.set_chunked_content_provider("application/json", [piece](std::size_t, httplib::DataSink& sink) mutable {
                int step = piece(sink);
                // Without a stated length the end must be signalled by done(). That step still
                // returns true, since false would abort the answer; only a failed write does that.
                if (step == 0) sink.done();
                return step >= 0;
            });
            return;
        }
        // The length is announced here, so the server stops asking once it has that many bytes and
        // no done() is needed.
        response.set_content_provider(static_cast<std::size_t>(total), "application/json",
            [piece](std::size_t, std::size_t, httplib::DataSink& sink) mutable { return piece(sink) > 0; });
    }

    // Sets `hash` even when it finds no one. The Computer is returned as a copy, so the caller can
    // use it after the lock is released and even if the key is revoked meanwhile.
    std::optional<Computer> computer_of(const httplib::Request& request, std::string& hash) {
        hash = sha256_hex(bearer_of(request));
        std::lock_guard lock(mutex);
        auto found = computers.find(hash);
        // An empty token is refused even if the digest of the empty string has been registered.
        if (bearer_of(request).empty() || found == computers.end()) return std::nullopt;
        return found->second;
    }

    static void json_answer(httplib::Response& response, int status, const nlohmann::json& body) {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    static void unauthorized(httplib::Response& response) {
        json_answer(response, 401, {{"error", "unknown computer"}});
    }

    // The body is read after routing; the handler adds it to the record before it answers.
    void keep_body(const httplib::Request& request) {
        if (!request.has_header("X-Peer-Record")) return;
        // The pre-routing handler put the record's index in this header, which ties the later
        // stages of a request to its record.
        std::size_t index = std::stoul(request.get_header_value("X-Peer-Record"));
        std::lock_guard lock(mutex);
        if (index < requests.size()) requests[index].body = request.body;
    }

    void on_me(const httplib::Request& request, httplib::Response& response) {
        // As in the other handlers, the script comes before the key check, so a failure also
        // reaches an unknown computer. When apply() returns false, the normal answer follows.
        if (auto failure = due(Endpoint::Me); failure && apply(*failure, response)) return;
        std::string hash;
        auto computer = computer_of(request, hash);
        if (!computer) return unauthorized(response);
        // Taken only now because due(), apply() and computer_of() lock the same mutex themselves.
        std::lock_guard lock(mutex);
        if (me_answer) return json_answer(response, 200, *me_answer);
        json_answer(response, 200, {{"id", computer->id}, {"name", computer->name}, {"limits", limits}});
    }

    void on_drop(const httplib::Request& request, httplib::Response& response) {
        if (auto failure = due(Endpoint::Drop); failure && apply(*failure, response)) return;
        std::string hash;
        if (!computer_of(request, hash)) return unauthorized(response);
        std::lock_guard lock(mutex);
        computers.erase(hash);
        response.status = 204;
    }

    // Long poll: holds the request until a call is queued for this key, the key is revoked, the
    // peer stops or the hold time runs out.
    void on_next(const httplib::Request& request, httplib::Response& response) {
        std::string hash = sha256_hex(bearer_of(request));
        {
            std::lock_guard lock(mutex);
            // Counted before the script and the key check, so failed and refused polls count too.
            // Two overlapping polls bring the count to 1 and then 2; the peak stays 2 after both
            // have left.
            std::size_t now = ++polls_now[hash];
            peak_polls[hash] = std::max(peak_polls[hash], now);
        }
        // Lowers the count on every way out of the handler. It is declared before the lock further
        // down, so that lock is released first and the destructor can take the mutex without a
        // deadlock.
        struct Leave {
            State* state;
            std::string hash;
            ~Leave() {
                std::lock_guard lock(state->mutex);
                --state->polls_now[hash];
            }
        } leave{this, hash};

        if (auto failure = due(Endpoint::Next); failure && apply(*failure, response)) return;
        std::string ignored;
        if (!computer_of(request, ignored)) return unauthorized(response);

        // Stays zero when the request names no wait or one that is not a number, and the poll then
        // answers at once.
        std::chrono::milliseconds hold{0};
        if (request.has_param("wait")) {
            try {
                hold = std::chrono::seconds(std::stoi(request.get_param_value("wait")));
            } catch (...) {
                hold = std::chrono::milliseconds(0);
            }
        }
        // A request for 20 seconds with a hold_cap of 50 ms is held for 50 ms, which lets tests
        // see empty polls quickly.
        hold = std::min(hold, options.hold_cap);

        std::unique_lock lock(mutex);
        auto waiting = [&] { return stopping || !computers.contains(hash) || !calls[hash].empty(); };
        changed.wait_for(lock, hold, waiting);
        // Looked up again because the key may have been revoked while the poll was held; that poll
        // then gets 401 rather than an empty answer.
        if (!computers.contains(hash)) {
            lock.unlock();
            return unauthorized(response);
        }
        // After a timeout or a stop this is the whole body: limits without "id" or "call". The
        // limits are read after the wait, so changes made during the hold are included.
        nlohmann::json body = {{"limits", limits}};
        if (!calls[hash].empty()) {
            // Takes the oldest call off the queue under the lock, so two polls of one key cannot
            // both receive the same entry.
            QueuedCall next = std::move(calls[hash].front());
            calls[hash].pop_front();
            body["id"] = next.id;
            body["call"] = std::move(next.call);
        }
        lock.unlock();
        json_answer(response, 200, body);
    }

    // The call id is the one path segment after "calls/", as sent; an id that reached us as
    // more than one segment (or as a dot segment the client should have escaped) names no call.
    static std::optional<std::string> call_id(const httplib::Request& request) {
        const std::string prefix = "/api/computer/calls/";
        // Uses the target as sent, because the path has already been decoded and "a%2Fb" would
        // look like two segments there. Here it passes as one segment and is decoded to "a/b" at
        // the end.
        std::string raw = request.target.substr(0, request.target.find('?'));
        if (raw.rfind(prefix, 0) != 0) return std::nullopt;
        raw = raw.substr(prefix.size());
        if (raw.empty() || raw.find('/') != std::string::npos || raw == "." || raw == "..") return std::nullopt;
        // The false keeps a "+" as a plus sign instead of turning it into a space.
        return httplib::detail::decode_url(raw, false);
    }

    void on_wanted(const httplib::Request& request, httplib::Response& response) {
        if (auto failure = due(Endpoint::Wanted); failure && apply(*failure, response)) return;
        std::string hash;
        if (!computer_of(request, hash)) return unauthorized(response);
        auto found = call_id(request);
        if (!found) return json_answer(response, 404, {{"error", "no such call"}});
        std::string id = *found;
        std::lock_guard lock(mutex);
        // Decides by call_ids and not by `wanted`, so set_wanted() on an id that was never queued
        // does not make it a known call.
        if (!call_ids.contains(id)) return json_answer(response, 404, {{"error", "no such call"}});
        json_answer(response, 200, {{"wanted", wanted[id]}});
    }

    void on_answer(const httplib::Request& request, httplib::Response& response) {
        if (auto failure = due(Endpoint::Answer); failure && apply(*failure, response)) return;
        std::string hash;
        if (!computer_of(request, hash)) return unauthorized(response);
        auto found = call_id(request);
        if (!found) return json_answer(response, 404, {{"error", "no such call"}});
        std::string id = *found;
        // With exceptions turned off, bad JSON yields a discarded value, which is tested below. An
        // unknown call is reported first, so it gets 404 even when its body is malformed.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(mutex);
        if (!call_ids.contains(id)) return json_answer(response, 404, {{"error", "no such call"}});
        if (body.is_discarded() || !body.is_object()) return json_answer(response, 400, {{"error", "not json"}});
        // Appended, not replaced, so a repeated answer to one call shows up as a second entry.
        answers[id].push_back(std::move(body));
        wanted[id] = false;
        changed.notify_all();
        response.status = 204;
    }

    void on_log(const httplib::Request& request, httplib::Response& response) {
        if (auto failure = due(Endpoint::Log); failure && apply(*failure, response)) return;
        std::string hash;
        if (!computer_of(request, hash)) return unauthorized(response);
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        // The order matters: contains() comes before the [] access, which would otherwise add a
        // null member to the object.
        if (body.is_discarded() || !body.is_object() || !body.contains("what") || !body["what"].is_string())
            return json_answer(response, 400, {{"error", "a log line needs \"what\""}});
        std::lock_guard lock(mutex);
        log_lines.push_back(body["what"].get<std::string>());
        changed.notify_all();
        response.status = 204;
    }
};

Peer::Peer(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    if (state_->options.tls)
        state_->server = std::make_unique<httplib::SSLServer>(state_->options.cert_file.c_str(),
                                                              state_->options.key_file.c_str());
    else
        state_->server = std::make_unique<httplib::Server>();
    auto& server = *state_->server;
    if (!server.is_valid()) throw std::runtime_error("the peer could not load its certificate");
    // Held polls occupy a thread each; leave room for several loops and the other requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.set_keep_alive_max_count(100);

    // The handlers capture this plain pointer, which stays valid because the destructor joins the
    // server thread before State is freed.
    State* state = state_.get();
    // Requests are recorded as they arrive, so a client that has its answer finds its request
    // in the record; the logger adds when the answer went out.
    server.set_pre_routing_handler([state](const httplib::Request& request, httplib::Response&) {
        Recorded record;
        record.method = request.method;
        record.path = request.path;
        record.target = request.target;
        // Copied before X-Peer-Record is set below, so the peer's own header does not appear in
        // the record.
        for (const auto& [name, value] : request.headers) record.headers[lower(name)] = value;
        record.bearer = bearer_of(request);
        record.started = Clock::now();
        std::lock_guard lock(state->mutex);
        // The index is chosen under the same lock as the push, so simultaneous requests cannot get
        // the same one. The handler receives a const request, hence the cast.
        const_cast<httplib::Request&>(request).set_header("X-Peer-Record", std::to_string(state->requests.size()));
        state->requests.push_back(std::move(record));
        state->changed.notify_all();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([state](const httplib::Request& request, const httplib::Response&) {
        if (!request.has_header("X-Peer-Record")) return;
        std::size_t index = std::stoul(request.get_header_value("X-Peer-Record"));
        std::lock_guard lock(state->mutex);
        // Until this runs, `ended` holds its default value, even if the client already has its
        // answer.
        if (index < state->requests.size()) state->requests[index].ended = Clock::now();
    });

    // The workspace's own page, for tests that load the workspace in a real window.
    server.Get("/", [](const auto&, auto& r) {
        r.set_content("<!doctype html><title>Workspace</title><p>Rota", "text/html");
    });
    server.Get("/api/computer/me", [state](const auto& q, auto& r) { state->keep_body(q); state->on_me(q, r); });
    server.Delete("/api/computer/me", [state](const auto& q, auto& r) { state->keep_body(q); state->on_drop(q, r); });
    server.Post("/api/computer/next", [state](const auto& q, auto& r) { state->keep_body(q); state->on_next(q, r); });
    // The pattern accepts any non-empty rest, slashes included; call_id() decides whether it names
    // one call.
    server.Get(R"(/api/computer/calls/(.+))", [state](const auto& q, auto& r) { state->keep_body(q); state->on_wanted(q, r); });
    server.Post(R"(/api/computer/calls/(.+))", [state](const auto& q, auto& r) { state->keep_body(q); state->on_answer(q, r); });
    server.Post("/api/computer/log", [state](const auto& q, auto& r) { state->keep_body(q); state->on_log(q, r); });

    // Binding happens before the thread starts, so the port is known, and a failure is thrown, on
    // the constructing thread.
    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) throw std::runtime_error("the peer could not bind a port");
    state_->thread = std::thread([state] { state->server->listen_after_bind(); });
    // Gives the server about five seconds to start running, so a test can normally connect as soon
    // as the constructor returns.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Peer::~Peer() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex so that a waiter cannot miss it between testing its condition and
        // going to sleep. Without it, held polls and delays would keep the join below waiting
        // until their time ran out.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->server->stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string Peer::base() const {
    return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

int Peer::port() const { return state_->port; }

void Peer::register_key(const std::string& key_hash, const std::string& id, const std::string& name) {
    std::lock_guard lock(state_->mutex);
    // Registering a digest again replaces its id and name.
    state_->computers[key_hash] = Computer{id, name};
    state_->changed.notify_all();
}

void Peer::revoke(const std::string& key_hash) {
    std::lock_guard lock(state_->mutex);
    // Queued calls are kept, so registering the same digest again makes them available once more.
    // The signal wakes a held poll, which then answers 401.
    state_->computers.erase(key_hash);
    state_->changed.notify_all();
}

bool Peer::known(const std::string& key_hash) const {
    std::lock_guard lock(state_->mutex);
    return state_->computers.contains(key_hash);
}

void Peer::set_limits(nlohmann::json limits) {
    std::lock_guard lock(state_->mutex);
    // Wakes no one: a held poll sends the new limits when it ends for another reason.
    state_->limits = std::move(limits);
}

void Peer::set_me_answer(std::optional<nlohmann::json> answer) {
    std::lock_guard lock(state_->mutex);
    state_->me_answer = std::move(answer);
}

void Peer::queue_call(const std::string& key_hash, const std::string& id, nlohmann::json call) {
    std::lock_guard lock(state_->mutex);
    state_->calls[key_hash].push_back(QueuedCall{id, std::move(call)});
    state_->call_ids.insert(id);
    // Queueing an id again adds a second entry and marks the call as wanted again, even after an
    // answer.
    state_->wanted[id] = true;
    state_->changed.notify_all();
}

void Peer::set_wanted(const std::string& id, bool wanted) {
    std::lock_guard lock(state_->mutex);
    state_->wanted[id] = wanted;
}

std::vector<nlohmann::json> Peer::answers(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->answers.find(id);
    return found == state_->answers.end() ? std::vector<nlohmann::json>{} : found->second;
}

std::vector<std::string> Peer::log_lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->log_lines;
}

void Peer::fail_next(Endpoint endpoint, Failure failure, int times) {
    std::lock_guard lock(state_->mutex);
    // Replaces whatever script the endpoint had, including one from fail_always(); scripts do not
    // queue up.
    state_->scripts[endpoint] = Script{std::move(failure), times};
}

void Peer::fail_always(Endpoint endpoint, Failure failure) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[endpoint] = Script{std::move(failure), -1};
}

void Peer::clear_failures() {
    std::lock_guard lock(state_->mutex);
    state_->scripts.clear();
}

std::vector<Recorded> Peer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<Recorded> Peer::requests_to(const std::string& method, const std::string& path) const {
    std::vector<Recorded> out;
    // Works on the copy that requests() makes under its own lock, so records can be moved out
    // without touching the stored ones.
    for (auto& record : requests())
        if (record.method == method && record.path == path) out.push_back(std::move(record));
    return out;
}

std::size_t Peer::count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
        [&](const Recorded& r) { return r.method == method && r.path == path; }));
}

std::size_t Peer::peak_polls(const std::string& key_hash) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->peak_polls.find(key_hash);
    return found == state_->peak_polls.end() ? 0 : found->second;
}

std::size_t Peer::polls_now(const std::string& key_hash) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->polls_now.find(key_hash);
    return found == state_->polls_now.end() ? 0 : found->second;
}

bool Peer::wait_for_requests(const std::string& method, const std::string& path, std::size_t at_least,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        // Counts here instead of calling count(), because the condition runs with the mutex held
        // and count() would lock it again. Arrival is enough; the request may not have been
        // answered yet.
        return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
            [&](const Recorded& r) { return r.method == method && r.path == path; })) >= at_least;
    });
}

}  // namespace tc_peer
