#pragma once

#include "tallowcreek_desktop_lib/setup.hpp"
#include "tallowcreek_desktop_lib/shell.hpp"

#include "platform/app.hpp"
#include "platform/tray.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowcreek_desktop_lib {

// The tray menu's check items of the workspace choice, for whoever changes the saved choice
// while the application runs.
struct WorkspaceTicks {
    platform::MenuItem live;
    platform::MenuItem demo;
};

// The tray menu as built, kept for its handler.
struct TrayMenu {
    platform::Menu menu;
};

// What the tray menu starts from.
struct TrayStart {
    bool notify = true;
    bool has_override = false;
    bool demo = false;  // the target's host is the demo host
    bool maps_apple = true;
};

std::vector<platform::MenuEntry> tray_menu_entries(const TrayStart& start);

// The address "Open in browser" carries to the browser: the page the main window shows when
// it is a workspace page, else the workspace address.
std::string browser_address(const std::optional<std::string>& shown, const WebAddress& target);

struct Notice {
    std::string title;
    std::string body;
};
// Told once, the first time the main window is closed.
Notice still_running_notice();

// Parts of the application that the tray reaches but that live elsewhere.
struct TrayHooks {
    std::function<void(platform::App&)> show_computer;  // opens or focuses the Computer access window
    std::function<void(platform::App&)> update_clicked;
};

// Builds the menu and registers it, with its handler, as managed state.
platform::Expected<platform::Menu> build_tray_menu(platform::App& app, const TrayStart& start, TrayHooks hooks,
                                                   Seams seams);
void tray_clicked(platform::App& app, const std::string& id, const TrayHooks& hooks, const Seams& seams);

// The tray image, outlined; the default window icon if it cannot be decoded. Ends the
// process with "app icon missing" when there is neither.
platform::Image tray_icon();
// The black shape of an image with a white edge around it, for dark and light panels alike.
platform::Image outlined(const platform::Image& image);
std::string_view tray_png_bytes();

// The icon with its menu; it lives as managed state for the rest of the run.
platform::Expected<void> build_tray(platform::App& app, const platform::Menu& menu);

// The app menu's shortcuts on the main window, the tray menu, its workspace check items and
// the tray icon, in that order; a menu or icon that cannot be made fails the start.
platform::Expected<void> build_menus(platform::App& app, const StartChoice& start, const Seams& seams,
                                     TrayHooks hooks);

// The main window's close request: hides it, and the first time tells the person where the
// application went. Always keeps the window.
bool main_close_requested(platform::App& app, platform::Window& window);

}  // namespace tallowcreek_desktop_lib
