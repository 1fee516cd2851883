#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

// How a client talks. Certificates are always verified; `ca_file` only names which
// authorities to trust (empty: the system's store), which is how tests trust their own CA.
struct Settings {
    std::string user_agent;
    std::chrono::milliseconds whole_limit{std::chrono::seconds(90)};
    std::chrono::milliseconds connect_limit{std::chrono::seconds(15)};
    std::string ca_file;
};

// Enough for any answer of the web service or a release feed; a larger one is refused.
inline constexpr std::uint64_t default_answer_limit = 4u << 20;

struct Request {
    std::string method = "GET";
    std::string url;
    std::string bearer;                  // empty: no authorization header
    std::optional<std::string> json;     // the body, sent as application/json
    // The most bytes of body the answer may have. The transfer ends as soon as the server
    // announces or sends more, and the send fails with `too_large(answer_limit)`.
    std::uint64_t answer_limit = default_answer_limit;
};

struct Response {
    long status = 0;
    std::string reason;  // the status line's words, or the standard ones when the server sent none
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    bool ok() const { return status >= 200 && status <= 299; }
    // "503 Service Unavailable"
    std::string status_text() const;
};

// The error text of an answer that passed its request's limit.
std::string too_large(std::uint64_t limit);

// The standard words of a status code ("Not Found" for 404), empty for codes without any.
std::string standard_reason(long status);

// An HTTP client that never follows redirects. Each send uses its own connection handle,
// so one client may be used from several threads.
class Client {
public:
    // Fails with the client library's own words when it cannot be set up.
    static std::expected<Client, std::string> make(Settings settings);

    // A send error (no connection, time limit, TLS, stopped) comes back as the library's text;
    // every status, 4xx and 5xx included, is a Response.
    std::expected<Response, std::string> send(const Request& request, std::stop_token stop = {}) const;

    // Like send, but the body of a 2xx answer is written to `file` (an open descriptor,
    // written from its current offset) as it arrives instead of being kept: the Response's
    // body stays empty. Other statuses keep their body in memory as send does, within the
    // default limit. After a failure the file may hold part of the answer.
    std::expected<Response, std::string> download(const Request& request, int file, std::stop_token stop = {}) const;

    const Settings& settings() const { return settings_; }

private:
    explicit Client(Settings settings) : settings_(std::move(settings)) {}
    std::expected<Response, std::string> perform(const Request& request, int file, std::stop_token stop) const;
    Settings settings_;
};

}  // namespace platform::http
