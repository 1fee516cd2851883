#pragma once

// Talking to the workspace's web service: the client, who may link, the computer's name,
// and the small exchanges every part of computer access uses.

#include <expected>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"
#include "tc_agent/desk/vocab.hpp"
#include "tc_agent/util/json_strict.hpp"

namespace tallowcreek_desktop_lib::desk {

inline constexpr std::string_view user_agent = "TallowCreekDesktop/0.2.1";
inline constexpr std::string_view open_workspace_first = "Open your workspace first.";

// A new client: verified TLS, 90 s for a whole request, 15 s to connect, no redirects.
std::expected<platform::http::Client, std::string> web(const Host& host);

// The origin text of a workspace page ("https://host" or "http://localhost:5173"), or
// "Open your workspace first." for any other page.
std::expected<std::string, std::string> origin(const Host& host, std::string_view page_url);

// "{scheme}://{host}" with ":{port}" only when the port is not the scheme's default;
// "null" for an address without a host.
std::string origin_text(std::string_view url);

// True for the application's own pages (the app scheme, or the app host).
bool local(std::string_view url);

// The computer's name, never empty.
std::string computer_name();

// Prints the send error and gives the sentence for the person.
std::string offline(std::string_view error);

// Posts a line to the company log; silent when there is no link or the service is away.
void note(const Host& host, const Station& station, std::string_view line);

// "{base}/api/computer/calls/{id}", the id escaped so that it stays one path segment.
std::string call_url(std::string_view base, std::string_view id);

// No answer of the service nests deeper than this; a deeper one is not read at all.
inline constexpr std::size_t answer_depth = 64;

// The body of a service answer as JSON, or the reader's words for why it is none: not JSON,
// or nested past `answer_depth`.
std::expected<tc_agent::util::Bounded, std::string> read_answer(std::string_view body);

// The owner's limits in a read answer; a missing, malformed or repeated member is an error.
tc_agent::desk::ReadResult<tc_agent::desk::Limits> limits_of(const tc_agent::util::Bounded& answer);

// The bearer request every exchange with the service makes.
platform::http::Request request(std::string method, std::string url, std::string key,
                                std::optional<std::string> json = std::nullopt);

}  // namespace tallowcreek_desktop_lib::desk
