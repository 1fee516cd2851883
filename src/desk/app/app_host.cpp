/*
 * Connects the desk code to the running application: app_host fills a Host with callbacks and
 * services, and add_link_commands registers the link handlers that use such a Host. The Host keeps
 * plain pointers to the App and the Runtime, so both must outlive it and its copies, including
 * those held by the handlers.
 */
#include "tallowcreek_desktop_lib/desk/app_host.hpp"

#include "platform/folders.hpp"
#include "platform/window.hpp"
#include "tallowcreek_desktop_lib/desk/keyring.hpp"
#include "tallowcreek_desktop_lib/desk/link.hpp"
#include "tallowcreek_desktop_lib/workspace.hpp"

namespace tallowcreek_desktop_lib::desk {

Host app_host(platform::App& app, platform::Runtime& runtime) {
    Host host;
    platform::App* application = &app;
    std::string identifier = app.info().identifier;
    host.data_folder = [identifier] { return platform::folders::data(identifier); };
    host.config_folder = [identifier] { return platform::folders::config(identifier); };
    host.close_window = [application](std::string_view label) {
        // The label is only a view, so its text is copied into the task for the main thread. The
        // window is looked up there by name, as windows belong to that thread; if none has that
        // label, nothing happens.
        application->on_main([application, name = std::string(label)] {
            if (platform::Window* window = application->window(name)) window->close();
        });
    };
    host.destroy_window = [application](std::string_view label) {
        application->on_main([application, name = std::string(label)] {
            // Unlike close, this does not ask on_close_requested, so the page's window can't stay
            // open.
            if (platform::Window* window = application->window(name)) window->destroy();
        });
    };
    auto hosts = tallowcreek_desktop_lib::hosts::all();
    for (std::size_t i = 0; i < hosts.size(); ++i) host.workspace_hosts[i] = std::string(hosts[i]);
    host.runtime = &runtime;
    host.keyring = secret_service_keyring();
    return host;
}

void add_link_commands(CommandBodies& bodies, const Host& host, const Station& station) {
    // Each handler captures its own copies of host and station, so the caller's objects may go
    // away after registration.
    bodies["desk_link"] = [host, station](const Call& call) -> tallowcreek_desktop_lib::Answer {
        return desk_link(host, station, call.url);
    };
    bodies["desk_linked"] = [host, station](const Call& call) -> tallowcreek_desktop_lib::Answer {
        return desk_linked(host, station, call.url);
    };
    bodies["desk_unlink"] = [host, station](const Call&) -> tallowcreek_desktop_lib::Answer {
        return desk_unlink(host, station);
    };
}

}  // namespace tallowcreek_desktop_lib::desk
