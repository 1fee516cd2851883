#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib::maps {

// An absolute address split into the parts that links are judged by. Path and query stay
// percent-encoded, as they came; scheme and host are lower case.
struct Url {
    std::string text;  // the whole address, as written
    std::string scheme;
    std::optional<std::string> host;  // none for addresses such as "mailto:" or "about:blank"
    std::string path;
    std::optional<std::string> query;

    static std::optional<Url> parse(std::string_view text);
    bool is_web() const { return scheme == "http" || scheme == "https"; }
};

}  // namespace tallowcreek_desktop_lib::maps
