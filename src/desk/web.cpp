#include "tallowcreek_desktop_lib/desk/web.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "config/access.hpp"
#include "platform/app.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using config::parse_origin;

std::string text_of(const config::Origin& parts) {
    if (parts.host.empty()) return "null";
    std::string host = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    std::string out = parts.scheme + "://" + host;
    if (parts.port >= 0 && parts.port != config::default_port(parts.scheme)) out += ":" + std::to_string(parts.port);
    return out;
}

std::string pretty_hostname() {
    std::ifstream in("/etc/machine-info");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "PRETTY_HOSTNAME=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

std::expected<platform::http::Client, std::string> web(const Host& host) {
    platform::http::Settings settings;
    settings.user_agent = std::string(user_agent);
    settings.whole_limit = std::chrono::seconds(90);
    settings.connect_limit = std::chrono::seconds(15);
    settings.ca_file = host.ca_file;
    return platform::http::Client::make(std::move(settings));
}

std::string origin_text(std::string_view url) {
    auto parts = parse_origin(url);
    if (!parts) return "null";
    return text_of(*parts);
}

std::expected<std::string, std::string> origin(const Host& host, std::string_view page_url) {
    auto parts = parse_origin(page_url);
    if (!parts) return std::unexpected(std::string(open_workspace_first));
    bool workspace = parts->scheme == "https" &&
                     std::find(host.workspace_hosts.begin(), host.workspace_hosts.end(), parts->host) !=
                         host.workspace_hosts.end() &&
                     !parts->host.empty();
    bool local_server = parts->scheme == "http" && (parts->host == "localhost" || parts->host == "127.0.0.1");
    if (!workspace && !local_server) return std::unexpected(std::string(open_workspace_first));
    return text_of(*parts);
}

bool local(std::string_view url) {
    auto parts = parse_origin(url);
    if (!parts) return false;
    return parts->scheme == platform::app_scheme || parts->host == platform::app_host;
}

std::string computer_name() {
    std::string name(tc_agent::util::trim_white(tc_agent::util::lossy_utf8(pretty_hostname())));
    if (name.empty()) {
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) == 0)
            name = std::string(tc_agent::util::trim_white(tc_agent::util::lossy_utf8(buffer)));
    }
    return name.empty() ? "This computer" : name;
}

std::string offline(std::string_view error) {
    std::fprintf(stderr, "Rota can't be reached: %.*s\n", static_cast<int>(error.size()), error.data());
    return "MIRELAN can't be reached. Check this computer's internet connection.";
}

platform::http::Request request(std::string method, std::string url, std::string key, std::optional<std::string> json) {
    platform::http::Request out;
    out.method = std::move(method);
    out.url = std::move(url);
    out.bearer = std::move(key);
    out.json = std::move(json);
    return out;
}

std::expected<tc_agent::util::Bounded, std::string> read_answer(std::string_view body) {
    auto read = tc_agent::util::parse_bounded(body, answer_depth);
    if (!read) return std::unexpected(read.error().message());
    return std::move(*read);
}

tc_agent::desk::ReadResult<tc_agent::desk::Limits> limits_of(const tc_agent::util::Bounded& answer) {
    const auto& value = answer.value;
    auto found = value.is_object() ? value.find("limits") : value.end();
    if (found == value.end()) return std::unexpected(std::string("missing field `limits`"));
    if (answer.repeats_within("/limits"))
        return std::unexpected(std::string("a field of `limits` is given twice"));
    return tc_agent::desk::read_limits(*found);
}

std::string call_url(std::string_view base, std::string_view id) {
    std::string raw(id);
    char* escaped = g_uri_escape_string(raw.c_str(), nullptr, FALSE);
    std::string out = std::string(base) + "/api/computer/calls/";
    // Dots too: "." and ".." left as they are would be taken out of the path as dot segments.
    for (const char* c = escaped ? escaped : ""; *c != '\0'; ++c) {
        if (*c == '.') out += "%2E";
        else out += *c;
    }
    g_free(escaped);
    return out;
}

void note(const Host& host, const Station& station, std::string_view line) {
    auto link = station.with([](Inner& inner) { return inner.saved.link; });
    if (!link || !*link) return;
    auto client = web(host);
    if (!client) return;
    nlohmann::json body = {{"what", std::string(line)}};
    auto sent = client->send(request("POST", (*link)->base + "/api/computer/log", (*link)->key, body.dump()));
    if (!sent) std::fprintf(stderr, "The company log missed a line: %s\n", sent.error().c_str());
}

}  // namespace tallowcreek_desktop_lib::desk
