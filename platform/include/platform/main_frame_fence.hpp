#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The pages a window's main frame may show: every page of `schemes`, http(s) pages on
// `hosts` (any port), and any https page when `any_https`. Frames inside a page are not
// held to it.
struct MainFrameFence {
    std::vector<std::string> schemes{};
    std::vector<std::string> hosts{};
    bool any_https = false;

    bool operator==(const MainFrameFence&) const = default;
};

// Whether the main frame may show `url`, judged on its parsed scheme and host.
bool fence_keeps(const MainFrameFence& fence, std::string_view url);

// What either fence lets through, for web views that share one set of content rules.
MainFrameFence fence_union(const MainFrameFence& a, const MainFrameFence& b);

// The web view's content rules that stop the main frame's loads outside the fence before
// their request is sent (JSON, in the web view's content rule format).
std::string fence_rules(const MainFrameFence& fence);

}  // namespace platform
