#pragma once

#include "tallowcreek_desktop_lib/web_address.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowcreek_desktop_lib {

// The saved workspace choice (setting "workspace").
enum class Workspace { live, demo, unset };

namespace hosts {
// The three workspace hosts: where the workspace lives, where it used to live, and the demo.
extern const std::string_view live;
extern const std::string_view solutions;
extern const std::string_view demo;
std::array<std::string_view, 3> all();
}  // namespace hosts

WebAddress live_address();
WebAddress demo_address();

// The override given on the command line (after the program name) or, when the command
// line gives none, in TC_URL. `value` is the text exactly as given.
std::optional<std::string> override_value(const std::vector<std::string>& args,
                                          const std::optional<std::string>& tc_url);

struct Override {
    std::optional<WebAddress> address;
    // The one line for standard error when a value was given but is not a web address.
    std::optional<std::string> complaint;
};
Override read_override(const std::vector<std::string>& args, const std::optional<std::string>& tc_url);

WebAddress target_address(const std::optional<WebAddress>& override, Workspace saved);
bool is_first_run(bool has_override, Workspace saved);
bool is_demo_target(const WebAddress& target);

// A text in double quotes with backslash escapes, as diagnostics show a value.
std::string quoted(std::string_view text);

}  // namespace tallowcreek_desktop_lib
