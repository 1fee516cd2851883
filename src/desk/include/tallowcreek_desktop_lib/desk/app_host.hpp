#pragma once

// The Host of the running application, made from the platform's App: its XDG folders, its
// windows (reached on the main thread), the Secret Service and the given runtime.

#include <array>
#include <string>

#include "platform/app.hpp"
#include "platform/runtime.hpp"
#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

// `app` and `runtime` must outlive every use of the Host (both live for the whole process).
// The workspace hosts are the shell's own table.
Host app_host(platform::App& app, platform::Runtime& runtime);

// Adds the bodies of desk_link, desk_linked and desk_unlink to the dispatcher's table; the
// command table decides where each runs (desk_link on the main thread, the others on the
// runtime, where they may block on the network).
void add_link_commands(CommandBodies& bodies, const Host& host, const Station& station);

}  // namespace tallowcreek_desktop_lib::desk
