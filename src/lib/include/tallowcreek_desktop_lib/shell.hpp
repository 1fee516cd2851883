#pragma once

#include "config/identity.hpp"
#include "tallowcreek_desktop_lib/settings.hpp"
#include "tallowcreek_desktop_lib/web_address.hpp"
#include "tallowcreek_desktop_lib/workspace.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tallowcreek_desktop_lib {

inline constexpr std::string_view product_name = config::product_name;
inline constexpr std::string_view version = config::version;

// The shell's flags, shared by the event loop and command handlers for the life of the process.
struct Shell {
    WebAddress target;
    std::atomic<bool> notify{true};
    std::atomic<bool> told_tray{false};
    std::atomic<bool> told_paused{false};
    std::atomic<bool> maps_apple{true};
    std::atomic<bool> night{false};
};

// What the start decides from the command line, TC_URL and the settings files.
struct StartChoice {
    WebAddress target;
    bool has_override = false;
    bool first_run = false;
    bool demo = false;
    bool notify = true;
    bool told_tray = false;
    bool maps_apple = true;
};

// Reads the override (telling a refused one on standard error) and the settings.
StartChoice choose_start(const std::vector<std::string>& args, const std::optional<std::string>& tc_url,
                         const ConfigFolder& config);

// Windows smaller than this, in logical points, would not fit the main window's 1600 x 960.
bool should_maximize(double logical_width, double logical_height);

}  // namespace tallowcreek_desktop_lib
