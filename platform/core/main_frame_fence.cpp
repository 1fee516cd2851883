/*
 * Expresses one allow-list for top-level page loads in two forms: a direct yes or no for a URL,
 * and a JSON rule list for the web view. Both accept listed schemes, listed hosts over http or
 * https, and any https address when the flag is set. A change to one form needs the matching
 * change in the other, or they disagree about the same address.
 */
#include "platform/main_frame_fence.hpp"

#include <algorithm>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void add_missing(std::vector<std::string>& into, const std::vector<std::string>& from) {
    for (const auto& item : from)
        if (!contains(into, item)) into.push_back(item);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

// Puts a backslash before each character except ASCII letters, digits, "-" and "_", so "a.b"
// becomes "a\.b" and its dot matches only a dot.
std::string regex_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '_') out += '\\';
        out += c;
    }
    return out;
}

nlohmann::json rule(const std::string& filter, const char* action) {
    return {{"trigger", {{"url-filter", filter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
            {"action", {{"type", action}}}};
}

}  // namespace

// Only the URL's side is lowered before the comparison, so entries in the fence must already be
// lower case to match here. Text that does not parse is refused.
bool fence_keeps(const MainFrameFence& fence, std::string_view url) {
    const std::string text(url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return false;
    const std::string scheme = lower(g_uri_get_scheme(uri));
    const char* host = g_uri_get_host(uri);
    const std::string name = host ? lower(host) : std::string();
    g_uri_unref(uri);
    if (contains(fence.schemes, scheme)) return true;
    if (scheme != "http" && scheme != "https") return false;
    // Comes before the any_https test, so an https address without a host is refused even then.
    if (name.empty()) return false;
    return contains(fence.hosts, name) || (scheme == "https" && fence.any_https);
}

MainFrameFence fence_union(const MainFrameFence& a, const MainFrameFence& b) {
    MainFrameFence out = a;
    add_missing(out.schemes, b.schemes);
    add_missing(out.hosts, b.hosts);
    out.any_https = a.any_https || b.any_https;
    return out;
}

// The web view hands the rules addresses as its parser wrote them: scheme and host in lower
// case and a "/" after the authority. A name before "@" is only the user's, never the host.
std::string fence_rules(const MainFrameFence& fence) {
    nlohmann::json rules = nlohmann::json::array();
    // Blocks everything first; each later rule lifts that block for what it matches, so this one
    // must stay at the front.
    rules.push_back(rule(".*", "block"));
    for (const auto& scheme : fence.schemes) rules.push_back(rule("^" + regex_escaped(lower(scheme)) + ":", "ignore-previous-rules"));
    for (const auto& host : fence.hosts)
        rules.push_back(rule("^https?://([^/@]*@)?" + regex_escaped(lower(host)) + "(:[0-9]*)?/", "ignore-previous-rules"));
    if (fence.any_https) rules.push_back(rule("^https://", "ignore-previous-rules"));
    return rules.dump();
}

}  // namespace platform
