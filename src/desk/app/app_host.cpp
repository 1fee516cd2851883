#include "tallowcreek_desktop_lib/desk/app_host.hpp"

#include "platform/folders.hpp"
#include "platform/window.hpp"
#include "tallowcreek_desktop_lib/desk/keyring.hpp"

namespace tallowcreek_desktop_lib::desk {

Host app_host(platform::App& app, platform::Runtime& runtime, std::array<std::string, 3> workspace_hosts) {
    Host host;
    platform::App* application = &app;
    std::string identifier = app.info().identifier;
    host.data_folder = [identifier] { return platform::folders::data(identifier); };
    host.config_folder = [identifier] { return platform::folders::config(identifier); };
    host.close_window = [application](std::string_view label) {
        application->on_main([application, name = std::string(label)] {
            if (platform::Window* window = application->window(name)) window->close();
        });
    };
    host.destroy_window = [application](std::string_view label) {
        application->on_main([application, name = std::string(label)] {
            if (platform::Window* window = application->window(name)) window->destroy();
        });
    };
    host.workspace_hosts = std::move(workspace_hosts);
    host.runtime = &runtime;
    host.keyring = secret_service_keyring();
    return host;
}

}  // namespace tallowcreek_desktop_lib::desk
