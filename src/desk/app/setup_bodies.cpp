#include "tallowcreek_desktop_lib/desk/setup_bodies.hpp"

#include "tallowcreek_desktop_lib/desk/setup_commands.hpp"

namespace tallowcreek_desktop_lib::desk {

void add_setup_commands(CommandBodies& bodies, const Host& host, const Station& station) {
    bodies["desk_state"] = [host, station](const Call& call) -> tallowcreek_desktop_lib::Answer {
        return desk_state(host, station, call.url);
    };
    bodies["desk_show"] = [host, station](const Call& call) -> tallowcreek_desktop_lib::Answer {
        return desk_show(host, station, call.url, call.args.at("path").get<std::string>());
    };
    bodies["desk_read"] = [host, station](const Call& call) -> tallowcreek_desktop_lib::Answer {
        return desk_read(host, station, call.url, call.args.at("path").get<std::string>());
    };
    bodies["desk_scan"] = [host, station](const Call& call) -> tallowcreek_desktop_lib::Answer {
        return desk_scan(host, station, call.url);
    };
}

}  // namespace tallowcreek_desktop_lib::desk
