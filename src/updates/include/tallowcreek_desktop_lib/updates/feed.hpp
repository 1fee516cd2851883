#pragma once

#include "tallowcreek_desktop_lib/updates/version.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib::updates {

// The build this program installs from a feed.
inline constexpr std::string_view platform_key = "linux-x86_64";

// One release as the feed describes it:
//   {"version": "0.2.2", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/MIRELAN.tar.gz", "signature": "<Base64 signature file>"}}}
struct Release {
    std::string version{};  // as the feed writes it
    Version parsed{};
    std::string notes{};
    std::string url{};
    std::string signature{};
};

std::expected<Release, std::string> parse_feed(std::string_view body, std::string_view platform = platform_key);

}  // namespace tallowcreek_desktop_lib::updates
