#include "tallowcreek_desktop_lib/menu.hpp"

#include "tallowcreek_desktop_lib/setup.hpp"

#include "platform/shortcuts.hpp"

#include <cstdio>

namespace tallowcreek_desktop_lib {

namespace {

const AppMenuEntry separator{};

void put_first(std::vector<Submenu>& menu, std::string_view title, AppMenuEntry entry) {
    for (auto& submenu : menu) {
        if (submenu.title != title) continue;
        submenu.entries.insert(submenu.entries.begin(), {std::move(entry), separator});
        return;
    }
}

// The entries that carry a page event, with their shortcuts.
std::vector<AppMenuEntry> page_entries() {
    std::vector<AppMenuEntry> entries;
    for (const auto& submenu : app_menu(default_app_menu()))
        for (const auto& entry : submenu.entries)
            if (page_event(entry.id)) entries.push_back(entry);
    return entries;
}

}  // namespace

std::vector<Submenu> default_app_menu() {
    return {
        {"File", {{"close", "Close Window", "Cmd+W"}}},
        {"Edit",
         {{"undo", "Undo", "Cmd+Z"},
          {"redo", "Redo", "Cmd+Shift+Z"},
          separator,
          {"cut", "Cut", "Cmd+X"},
          {"copy", "Copy", "Cmd+C"},
          {"paste", "Paste", "Cmd+V"},
          {"select-all", "Select All", "Cmd+A"}}},
        {"View", {{"fullscreen", "Toggle Full Screen", "F11"}}},
        {"Window", {{"minimize", "Minimize", "Cmd+M"}}},
    };
}

std::vector<Submenu> app_menu(std::vector<Submenu> base) {
    put_first(base, "View", {"sidebar", "Hide/Show Sidebar", "Ctrl+Cmd+S"});
    put_first(base, "File", {"attach", "Attach\u2026", "Cmd+Shift+A"});
    return base;
}

std::optional<std::string_view> page_event(std::string_view id) {
    if (id == "sidebar") return "tc:toggle-sidebar";
    if (id == "attach") return "tc:attach";
    return std::nullopt;
}

std::string page_event_script(std::string_view event) {
    return "window.dispatchEvent(new CustomEvent('" + std::string(event) + "'))";
}

std::string gtk_keys(std::string_view shortcut) {
    bool cmd = false, ctrl = false, shift = false;
    std::string key;
    std::size_t start = 0;
    while (start <= shortcut.size()) {
        auto end = shortcut.find('+', start);
        if (end == std::string_view::npos) end = shortcut.size();
        const auto part = shortcut.substr(start, end - start);
        if (part == "Cmd") cmd = true;
        else if (part == "Ctrl") ctrl = true;
        else if (part == "Shift") shift = true;
        else key = part.size() == 1 ? std::string(1, static_cast<char>(part[0] | 0x20)) : std::string(part);
        start = end + 1;
    }
    std::string keys;
    if (cmd && ctrl) keys += "<Alt>";
    if (cmd || ctrl) keys += "<Control>";
    if (shift) keys += "<Shift>";
    return keys + key;
}

void app_menu_clicked(platform::App& app, std::string_view id) {
    const auto event = page_event(id);
    if (!event) return;
    platform::Window* target = nullptr;
    for (auto* window : app.windows())
        if (window->is_focused()) {
            target = window;
            break;
        }
    if (!target) target = app.window(main_label);
    if (!target) return;
    target->evaluate(page_event_script(*event));
}

void add_page_shortcuts(platform::App& app, platform::Window& window) {
    for (const auto& entry : page_entries()) {
        auto added = platform::add_shortcut(window, gtk_keys(entry.shortcut),
                                            [&app, id = entry.id] { app_menu_clicked(app, id); });
        if (!added) std::fprintf(stderr, "%s\n", added.error().c_str());
    }
}

void show_main(platform::App& app) {
    auto* window = app.window(main_label);
    if (!window) return;
    window->unminimize();
    window->show();
    window->focus();
}

}  // namespace tallowcreek_desktop_lib
