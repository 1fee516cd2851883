#pragma once

#include "platform/app.hpp"
#include "platform/window.hpp"

#include <string>

namespace tallowcreek_desktop_lib {

// The main window's navigation handler: corrects the saved workspace choice on arrival at
// the live workspace, keeps in-app pages and hands every other address to the system.
bool main_navigation(platform::App& app, bool has_override, const std::string& url);

// The main window's new window handler: viewers for in-app pages, the system for the rest.
platform::Window* main_new_window(platform::App& app, const platform::NewWindowRequest& request);

// Gives the main window its new window and close handlers, before it is made.
void add_main_window_handlers(platform::App& app, platform::WindowOptions& options);
// Gives the made main window its navigation handler.
void watch_main_navigation(platform::App& app, platform::Window& window, bool has_override);

}  // namespace tallowcreek_desktop_lib
