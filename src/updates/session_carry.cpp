/*
 * Moves a signed-in session from the old host's cookies to the live host's. carry reads the old
 * cookies, copies those the live host lacks, and reads the jar again before it removes anything
 * from the old address. Each failure it notices up to that point returns nothing and leaves the
 * old cookies in place, so the move can be tried again.
 */
#include "tallowcreek_desktop_lib/session_carry.hpp"

#include <algorithm>
#include <iostream>

namespace tallowcreek_desktop_lib::carry {
namespace {

std::vector<std::string> names_at(CookieJar& jar, const std::string& url) {
    std::vector<std::string> names;
    auto cookies = jar.cookies(url);
    // A failed read counts as no cookies, so in the final check of carry it prevents the removal.
    if (!cookies) return names;
    for (const auto& cookie : *cookies) names.push_back(cookie.name);
    return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A cookie set for a parent domain (".tallowcreek.com") goes to the live host as it is: it is
// the live host's session as much as the old one's, and deleting it would sign the person out.
bool covers(std::string_view domain, std::string_view host) {
    if (!domain.starts_with('.')) return domain == host;
    domain.remove_prefix(1);
    // The character before the matching end must be a dot: ".tallowcreek.com" covers
    // "app.tallowcreek.com" but not "mytallowcreek.com".
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

std::optional<std::string> carry(const WebAddress& target, CookieJar& jar, std::string_view live_host,
                                 std::string_view old_host) {
    if (target.scheme != "https" || target.host != live_host) return std::string(not_live);
    const std::string old_url = "https://" + std::string(old_host) + "/";
    const std::string new_url = "https://" + std::string(live_host) + "/";

    auto read = jar.cookies(old_url);
    if (!read) {
        std::cerr << "Reading cookies failed: " << read.error() << "\n";
        return std::nullopt;
    }
    std::vector<Cookie> kept;
    for (auto& cookie : *read)
        if (cookie.name == session_cookie || cookie.name == company_cookie) kept.push_back(std::move(cookie));
    if (std::none_of(kept.begin(), kept.end(), [](const Cookie& c) { return c.name == session_cookie; }))
        return std::string(not_signed_in);

    const auto present = names_at(jar, new_url);
    int copied = 0;
    for (const auto& cookie : kept) {
        // A cookie already at the live host wins over the old one, since it may belong to a newer
        // session.
        if (contains(present, cookie.name)) continue;
        Cookie copy = cookie;
        copy.domain = std::string(live_host);
        if (auto set = jar.set(copy); !set) {
            std::cerr << "Copying a cookie failed: " << set.error() << "\n";
            return std::nullopt;
        }
        ++copied;
    }

    // Asks the jar itself rather than relying on set having reported success; removing the old
    // cookies without this could sign the person out at both addresses.
    if (!contains(names_at(jar, new_url), session_cookie)) {
        std::cerr << "The session copy didn't take; leaving the old address signed in\n";
        return std::nullopt;
    }
    for (const auto& cookie : kept)
        if (!covers(cookie.domain, live_host)) (void)jar.remove(cookie);
    // Copying the company cookie alone also counts as moved, even when the session was already
    // there.
    return std::string(copied > 0 ? moved : already_signed_in);
}

}  // namespace tallowcreek_desktop_lib::carry
