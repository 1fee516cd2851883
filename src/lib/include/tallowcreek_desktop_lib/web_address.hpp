#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib {

// An absolute address, parsed once. `text` is the address as the parser writes it back:
// scheme and host in lower case, the default port dropped, "/" as the path of a bare host.
struct WebAddress {
    std::string text;
    std::string scheme;
    std::string host;
    std::optional<int> port;  // only when it is not the scheme's default

    // The host with its port, as shown to the person ("localhost:8792").
    std::string host_and_port() const;
    // scheme://host[:port], for comparing whose page is whose.
    std::string origin() const;

    static std::optional<WebAddress> parse(std::string_view text);
    bool operator==(const WebAddress&) const = default;
};

}  // namespace tallowcreek_desktop_lib
