#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which window, showing which page, may call which command.
namespace config {

// A URL pattern: scheme, host and port are compared on the parsed address, never as text.
// "*" as the port means any port (or none); the path is always "/*", any path.
struct UrlPattern {
    std::string_view scheme;
    std::string_view host;
    std::optional<int> port;  // nullopt: any port; else this port (the scheme's default if absent)
    bool matches(std::string_view url) const;
};

// The five patterns of the workspace's own pages, in order.
std::span<const UrlPattern> workspace_patterns();

struct Grant {
    std::string_view window;       // a plain window label
    bool local = false;            // the application's own pages (tc://app/)
    const UrlPattern* remote = nullptr;  // set when not local
};

// The resolved grants, command by command in name order.
struct CommandGrants {
    std::string_view command;
    std::vector<Grant> grants;
};
const std::vector<CommandGrants>& grants();

// One named permission of the application's own manifest: "allow-desk-view" allows
// desk_view, "deny-desk-view" denies it. The manifest only names them; the grants above are
// what decides, and no permission of the platform itself exists to be granted.
struct Permission {
    std::string identifier;
    std::string_view allow;  // empty for a "deny-" permission
    std::string_view deny;   // empty for an "allow-" permission
};
inline constexpr std::string_view app_manifest = "__app-acl__";
// The 50 permissions of the application's manifest, two per command in name order.
const std::vector<Permission>& app_permissions();

// True when a page at url in the window labelled window_label may call command.
bool allowed(std::string_view command, std::string_view window_label, std::string_view url);

// The parts of an absolute URL the access table looks at; nullopt when it is not one.
struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case, without brackets
    int port = -1;       // explicit port, else the scheme's default, else -1
};
std::optional<Origin> parse_origin(std::string_view url);

// 443 for https, 80 for http, else -1.
int default_port(std::string_view scheme);

// The application's own pages: the app scheme on the app host, and nothing else.
bool is_local(std::string_view url);

}  // namespace config
