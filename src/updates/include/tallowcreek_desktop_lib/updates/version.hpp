#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowcreek_desktop_lib::updates {

// A semantic version: major.minor.patch, an optional pre-release after "-" and build
// metadata after "+" (which takes no part in ordering). Feeds often write a leading "v".
struct Version {
    unsigned long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release

    static std::optional<Version> parse(std::string_view text);
    // Pre-releases come before their release; numeric identifiers compare as numbers and
    // before alphanumeric ones.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

}  // namespace tallowcreek_desktop_lib::updates
