#pragma once

// The set-up commands of the workspace's pages for the shell's dispatcher.

#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

// Adds desk_state (main thread) and desk_show, desk_read and desk_scan (on the runtime,
// where they may block on the disk and the network).
void add_setup_commands(CommandBodies& bodies, const Host& host, const Station& station);

}  // namespace tallowcreek_desktop_lib::desk
