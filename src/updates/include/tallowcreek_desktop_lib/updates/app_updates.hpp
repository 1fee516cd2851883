#pragma once

#include "tallowcreek_desktop_lib/updates/updates.hpp"

#include "platform/app.hpp"
#include "platform/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Self-update as the running application wires it: the checks run on the application's
// asynchronous runtime, the bar goes into the window "main", an install restarts the process.
namespace tallowcreek_desktop_lib::updates {

// Where a test of the running application differs from it.
struct AppOptions {
    // Replaces the platform's restart; unset, the process is replaced by the installed version.
    std::function<void(platform::App&)> restart;
    // Replaces the built-in release feeds: a test points them at loopback, so the loop's
    // checks never leave the machine.
    std::optional<std::vector<std::string>> endpoints;
};

// Registers `Updates` (a second call keeps the first) and starts the check loop.
void start(platform::App& app, std::shared_ptr<MenuItem> item, AppOptions options = {});
void check(platform::App& app, bool by_hand);
void tray_clicked(platform::App& app);
void restart_to_update(platform::App& app);
void show_bar_everywhere(platform::App& app, const std::string& version);

// The main window's page-load hook: brings the bar back after each finished load while an
// update is staged.
std::function<void(platform::Window&, platform::LoadEvent, const std::string&)> page_load_hook(platform::App& app);

// The tray menu's entry on a toolkit item: each change is carried out on the main thread.
std::shared_ptr<MenuItem> main_thread_item(platform::App& app, std::function<void(const std::string&)> set_text,
                                           std::function<void(bool)> set_enabled);

// The environment of the running application: built-in settings, the install folder that
// holds the running executable, notifications, the main window, the runtime.
Env app_env(platform::App& app, AppOptions options = {});

}  // namespace tallowcreek_desktop_lib::updates
