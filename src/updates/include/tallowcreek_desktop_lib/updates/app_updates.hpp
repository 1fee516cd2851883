#pragma once

#include "tallowcreek_desktop_lib/updates/updates.hpp"

#include "platform/app.hpp"
#include "platform/window.hpp"

#include <functional>
#include <memory>
#include <string>

// Self-update as the running application wires it: the checks run on the application's
// asynchronous runtime, the bar goes into the window "main", an install restarts the process.
namespace tallowcreek_desktop_lib::updates {

// Registers `Updates` (a second call keeps the first) and starts the check loop. `restart`
// replaces the platform's restart (tests); unset, the process is replaced by the installed
// version.
void start(platform::App& app, std::shared_ptr<MenuItem> item, std::function<void(platform::App&)> restart = {});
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
Env app_env(platform::App& app, std::function<void(platform::App&)> restart = {});

}  // namespace tallowcreek_desktop_lib::updates
