/*
 * Builds the state that the computer access commands share, then collects their bodies into one
 * map for the dispatcher. make_computer_access comes first, since its result is what
 * computer_access_bodies works on.
 */
#include "tallowcreek_desktop_lib/setup.hpp"

#include "tallowcreek_desktop_lib/desk/app_host.hpp"
#include "tallowcreek_desktop_lib/desk/setup_bodies.hpp"
#include "tallowcreek_desktop_lib/desk/window_commands.hpp"

#include "platform/runtime.hpp"

namespace tallowcreek_desktop_lib {

ComputerAccess make_computer_access(platform::App& app) {
    ComputerAccess access{desk::app_host(app, app.state<platform::Runtime>()), desk::Station(),
                          std::make_shared<computer::Grant>()};
    // Set after construction because ask_shower takes the station that already sits in `access`.
    access.host.show_ask = desk::ask_shower(app, access.station);
    return access;
}

CommandBodies computer_access_bodies(platform::App& app, const ComputerAccess& access) {
    CommandBodies bodies;
    desk::add_link_commands(bodies, access.host, access.station);
    // The grant goes to this group alone.
    desk::add_window_commands(bodies, app, access.host, access.station, access.grant);
    desk::add_setup_commands(bodies, access.host, access.station);
    return bodies;
}

}  // namespace tallowcreek_desktop_lib
