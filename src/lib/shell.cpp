#include "tallowcreek_desktop_lib/shell.hpp"

#include <iostream>

namespace tallowcreek_desktop_lib {

StartChoice choose_start(const std::vector<std::string>& args, const std::optional<std::string>& tc_url,
                         const ConfigFolder& config) {
    auto override = read_override(args, tc_url);
    if (override.complaint) std::cerr << *override.complaint << std::flush;
    const Workspace saved = load_workspace(config);
    StartChoice out{.target = target_address(override.address, saved)};
    out.has_override = override.address.has_value();
    out.first_run = is_first_run(out.has_override, saved);
    out.demo = is_demo_target(out.target);
    out.notify = read_setting(config, setting::notify) != "off";
    out.told_tray = read_setting(config, setting::told_tray).has_value();
    out.maps_apple = read_setting(config, setting::maps) != "google";
    return out;
}

bool should_maximize(double logical_width, double logical_height) {
    return logical_width < 1640 || logical_height < 1000;
}

}  // namespace tallowcreek_desktop_lib
