#pragma once

#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/web_address.hpp"

#include "platform/app.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowcreek_desktop_lib {

namespace carry {

enum class SameSite { unset, none, lax, strict };

struct Cookie {
    std::string name{};
    std::string value{};
    std::string domain{};
    std::string path{};
    std::optional<std::int64_t> expires{};  // seconds since 1970; none for a session cookie
    bool secure = false;
    bool http_only = false;
    SameSite same_site = SameSite::unset;
};

// A web view's cookie store, as the carry uses it.
class CookieJar {
public:
    virtual ~CookieJar() = default;
    // The cookies a request to `url` would send.
    virtual std::expected<std::vector<Cookie>, std::string> cookies(const std::string& url) = 0;
    virtual std::expected<void, std::string> set(const Cookie& cookie) = 0;
    virtual std::expected<void, std::string> remove(const Cookie& cookie) = 0;
};

// The carried cookies, in the order they are carried.
inline constexpr std::string_view session_cookie = "hq_session";
inline constexpr std::string_view company_cookie = "tc_company";

inline constexpr std::string_view not_live = "not the live workspace";
inline constexpr std::string_view not_signed_in = "not signed in at the old address";
inline constexpr std::string_view moved = "moved";
inline constexpr std::string_view already_signed_in = "already signed in at the new address";

// Moves the session cookies of `old_host` to `live_host` when this run's workspace is the
// live one. The answer, or nothing after a failure that was printed (the old address then
// stays signed in). Cookie values are never printed.
std::optional<std::string> carry(const WebAddress& target, CookieJar& jar, std::string_view live_host,
                                 std::string_view old_host);

}  // namespace carry

// The body of `carry_session`: carries the session in the calling window's cookie store. A
// failure is an empty error, which the page receives as null.
Answer carry_session(platform::App& app, const Call& call);

}  // namespace tallowcreek_desktop_lib
