#pragma once

#include "platform/app.hpp"
#include "platform/window.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowcreek_desktop_lib {

// One entry of the application menu; an empty id is a separator.
struct AppMenuEntry {
    std::string id;
    std::string label;
    std::string shortcut;  // as written on the menu, "Cmd+Shift+A"
    bool operator==(const AppMenuEntry&) const = default;
};

struct Submenu {
    std::string title;
    std::vector<AppMenuEntry> entries;
    bool operator==(const Submenu&) const = default;
};

// The platform's own menu: its entries keep their usual keys in the web view itself.
std::vector<Submenu> default_app_menu();

// `base` with "Attach…" first in the first "File" and "Hide/Show Sidebar" first in the first
// "View" submenu, each followed by a separator; a missing submenu leaves its entry out.
std::vector<Submenu> app_menu(std::vector<Submenu> base);

// The page event that an application menu entry sends, such as "tc:attach".
std::optional<std::string_view> page_event(std::string_view id);
std::string page_event_script(std::string_view event);

// A menu shortcut in GTK's accelerator form. Cmd is Control here, as on every Linux
// desktop, so the Control of a shortcut with both becomes Alt.
std::string gtk_keys(std::string_view shortcut);

// The app menu handler: sends the entry's page event to the focused window, else "main".
void app_menu_clicked(platform::App& app, std::string_view id);

// Gives a window the application menu's shortcuts. The setup step does it for the main
// window, viewers do it for themselves.
void add_page_shortcuts(platform::App& app, platform::Window& window);

// Un-minimizes, shows and focuses the main window, if there is one.
void show_main(platform::App& app);

}  // namespace tallowcreek_desktop_lib
