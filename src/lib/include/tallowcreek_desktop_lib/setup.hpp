#pragma once

#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/settings.hpp"
#include "tallowcreek_desktop_lib/shell.hpp"

#include "tallowcreek_desktop_lib/computer/setup_folder.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

#include "platform/app.hpp"
#include "platform/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowcreek_desktop_lib {

// Where the running application differs from a test of it.
struct Seams {
    // Ends the process and starts it again; comes back with the sentence why it failed, or
    // nothing. Unset: the platform's restart. Tests replace it, since a real restart would
    // start the test program over.
    std::function<std::optional<std::string>(platform::App&)> restart;
    // The release feeds in place of the built-in ones; tests name a loopback address, so the
    // update loop's checks never leave the machine.
    std::optional<std::vector<std::string>> update_endpoints;
};

inline constexpr std::string_view main_label = "main";

ConfigFolder config_folder(const platform::App& app);

// The main window as the start decided it: the start page with the page script.
platform::WindowOptions main_window_options(const StartChoice& start);

// Computer access as the shell holds it: the application's Host and the Station that its
// commands, its poll loop and its windows share.
struct ComputerAccess {
    desk::Host host;
    desk::Station station;
    std::shared_ptr<computer::Grant> grant;
};

ComputerAccess make_computer_access(platform::App& app);

// The bodies of the computer-access commands, by name.
CommandBodies computer_access_bodies(platform::App& app, const ComputerAccess& access);

// Puts the commands that have a body into the application's command table.
void register_commands(platform::App& app, CommandBodies bodies, Seams seams);

// Everything that happens once, on the main thread, before the first event: the workspace
// address, the shell's state, the main window, computer access, menus and the tray.
platform::Expected<void> setup(platform::App& app, const Seams& seams, const ComputerAccess& access);

// Writes the workspace choice and restarts onto it; does not return in the application.
void switch_workspace(platform::App& app, bool demo, const Seams& seams);

}  // namespace tallowcreek_desktop_lib
