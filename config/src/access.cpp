/*
 * Decides whether a page at a given address, in a given window, may call a command. Short lists of
 * command names are expanded once into a sorted table of grants, each tying a window label to the
 * application's own pages or to one URL pattern. A check finds the command's entry and looks for a
 * grant that fits both window and address; a command or window that is not listed is refused.
 * Addresses are compared by their parsed parts, which parse_origin supplies to both kinds of
 * grant.
 */
#include "config/access.hpp"

#include <algorithm>
#include <array>

#include <glib.h>

#include "config/identity.hpp"
#include "tc_agent/util/unicode.hpp"

namespace config {
namespace {

using tc_agent::util::ascii_lower;

const std::array<UrlPattern, 5> patterns{{
    {"https", live_host, 443},
    {"https", solutions_host, 443},
    {"https", demo_host, 443},
    {"http", "localhost", std::nullopt},
    {"http", "127.0.0.1", std::nullopt},
}};

// The four capabilities the grants are resolved from.
constexpr std::array<std::string_view, 17> main_local{
    "carry_session", "choose_workspace", "computer_pick", "computer_read", "desk_link",
    "desk_linked",   "desk_open",        "desk_read",     "desk_scan",     "desk_show",
    "desk_state",    "page_theme",       "print_page",    "ticker_new",    "ticker_signed_in",
    "ticker_signed_out", "update_restart"};
// resolve() gives these two no remote grants, so a workspace page cannot call them even in the
// main window.
constexpr std::array<std::string_view, 2> local_only_in_main{"carry_session", "choose_workspace"};
constexpr std::array<std::string_view, 6> computer_window{"desk_close", "desk_forget", "desk_pick",
                                                          "desk_save",  "desk_unlink", "desk_view"};
constexpr std::array<std::string_view, 2> ask_window{"desk_answer", "desk_question"};

std::vector<CommandGrants> resolve() {
    std::vector<CommandGrants> table;
    // The returned reference points into table and dies when a later call adds an entry, so finish
    // with one command before asking for the next.
    auto entry = [&](std::string_view command) -> std::vector<Grant>& {
        auto found = std::ranges::find(table, command, &CommandGrants::command);
        if (found != table.end()) return found->grants;
        return table.emplace_back(CommandGrants{command, {}}).grants;
    };
    for (auto command : main_local) {
        auto& grants = entry(command);
        grants.push_back({"main", true, nullptr});
        // So desk_open ends up with six grants, one local and five remote, while carry_session
        // stops here with one.
        if (std::ranges::find(local_only_in_main, command) != local_only_in_main.end()) continue;
        for (const auto& pattern : patterns) grants.push_back({"main", false, &pattern});
    }
    for (auto command : computer_window) entry(command).push_back({"computer", true, nullptr});
    for (auto command : ask_window) entry(command).push_back({"ask", true, nullptr});
    // allowed() searches linearly and does not need this order; the name order of
    // app_permissions() comes from it.
    std::ranges::sort(table, {}, &CommandGrants::command);
    return table;
}

}  // namespace

int default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return -1;
}

std::optional<Origin> parse_origin(std::string_view url) {
    std::string text(url);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Origin origin;
    origin.scheme = ascii_lower(g_uri_get_scheme(uri));
    const char* host = g_uri_get_host(uri);
    origin.host = host ? ascii_lower(host) : std::string();
    origin.port = g_uri_get_port(uri);
    if (origin.port < 0) origin.port = default_port(origin.scheme);
    g_uri_unref(uri);
    return origin;
}

bool UrlPattern::matches(std::string_view url) const {
    auto origin = parse_origin(url);
    if (!origin || origin->host.empty()) return false;
    if (origin->scheme != scheme || origin->host != host) return false;
    return !port || origin->port == *port;
}

std::span<const UrlPattern> workspace_patterns() { return patterns; }

bool is_local(std::string_view url) {
    auto origin = parse_origin(url);
    return origin && origin->scheme == "tc" && origin->host == "app" && origin->port == -1;
}

const std::vector<CommandGrants>& grants() {
    static const std::vector<CommandGrants> table = resolve();
    return table;
}

const std::vector<Permission>& app_permissions() {
    static const std::vector<Permission> permissions = [] {
        std::vector<Permission> all;
        for (const auto& entry : grants()) {
            std::string dashed(entry.command);
            std::ranges::replace(dashed, '_', '-');
            // Only the identifier owns its text; allow and deny are views of the command literals
            // above.
            all.push_back({"allow-" + dashed, entry.command, {}});
            all.push_back({"deny-" + dashed, {}, entry.command});
        }
        return all;
    }();
    return permissions;
}

bool allowed(std::string_view command, std::string_view window_label, std::string_view url) {
    const auto& table = grants();
    auto found = std::ranges::find(table, command, &CommandGrants::command);
    if (found == table.end()) return false;
    bool local = is_local(url);
    return std::ranges::any_of(found->grants, [&](const Grant& grant) {
        if (grant.window != window_label) return false;
        if (grant.local) return local;
        // The application's own pages need a local grant; a remote one is not even tried for them.
        return !local && grant.remote->matches(url);
    });
}

}  // namespace config
