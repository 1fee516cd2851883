#include "tallowcreek_desktop_lib/workspace.hpp"

#include "config/identity.hpp"
#include "tc_agent/util/json_words.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

#include <cstdlib>
#include <iostream>

namespace tallowcreek_desktop_lib {

namespace hosts {
const std::string_view live = config::live_host;
const std::string_view solutions = config::solutions_host;
const std::string_view demo = config::demo_host;
std::array<std::string_view, 3> all() { return config::workspace_hosts; }
}  // namespace hosts

namespace {

WebAddress built_in(const std::string& text) {
    auto address = WebAddress::parse(text);
    if (!address) {
        std::cerr << "built-in workspace address does not parse: " << text << "\n";
        std::abort();
    }
    return *address;
}

constexpr std::string_view url_option = "--url";
constexpr std::string_view url_prefix = "--url=";

}  // namespace

WebAddress live_address() { return built_in("https://" + std::string(hosts::live)); }
WebAddress demo_address() { return built_in("https://" + std::string(hosts::demo) + "/try"); }

std::optional<std::string> override_value(const std::vector<std::string>& args,
                                          const std::optional<std::string>& tc_url) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == url_option) {
            if (i + 1 == args.size()) {
                value.reset();
                break;
            }
            value = args[++i];
        } else if (arg.starts_with(url_prefix) && tc_agent::util::is_valid_utf8(arg)) {
            // An argument that is not text is no option, whatever it starts with.
            value = arg.substr(url_prefix.size());
        }
    }
    if (value) return value;
    if (tc_url && tc_agent::util::is_valid_utf8(*tc_url) && !tc_agent::util::trim_white(*tc_url).empty())
        return tc_url;
    return std::nullopt;
}

Override read_override(const std::vector<std::string>& args, const std::optional<std::string>& tc_url) {
    auto value = override_value(args, tc_url);
    if (!value) return {};
    auto address = WebAddress::parse(tc_agent::util::trim_white(*value));
    if (address && (address->scheme == "https" || address->scheme == "http")) return {std::move(address), {}};
    // Qualified, as std::quoted would otherwise join in by argument lookup.
    return {std::nullopt, "Ignoring " + tallowcreek_desktop_lib::quoted(*value) +
                              ": not a web address. Use something like " + "https://" + std::string(hosts::live) +
                              " or http://localhost:8792\n"};
}

WebAddress target_address(const std::optional<WebAddress>& override, Workspace saved) {
    if (override) return *override;
    return saved == Workspace::live ? live_address() : demo_address();
}

bool is_first_run(bool has_override, Workspace saved) { return !has_override && saved == Workspace::unset; }

bool is_demo_target(const WebAddress& target) { return target.host == hosts::demo; }

std::string quoted(std::string_view text) {
    return tc_agent::json_words::quoted(tc_agent::util::lossy_utf8(text));
}

}  // namespace tallowcreek_desktop_lib
