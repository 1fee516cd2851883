#include "tallowcreek_desktop_lib/tray.hpp"

#include "tallowcreek_desktop_lib/menu.hpp"
#include "tallowcreek_desktop_lib/navigation.hpp"
#include "tallowcreek_desktop_lib/settings.hpp"

#include "platform/folders.hpp"
#include "platform/notify.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tallowcreek_desktop_lib {

namespace {

using Kind = platform::MenuEntry::Kind;

constexpr std::string_view tray_id = "main";

platform::MenuEntry item(std::string id, std::string label) { return {Kind::item, std::move(id), std::move(label)}; }

platform::MenuEntry check(std::string id, std::string label, bool checked, bool enabled = true) {
    return {Kind::check, std::move(id), std::move(label), enabled, checked};
}

platform::MenuEntry separator() { return {Kind::separator}; }

std::optional<platform::MenuItem> tray_item(platform::App& app, const std::string& id) {
    const auto menu = app.try_state<TrayMenu>();
    return menu ? menu->menu.item(id) : std::nullopt;
}

void choose_maps(platform::App& app, bool apple) {
    if (auto item = tray_item(app, "maps-apple")) item->set_checked(apple);
    if (auto item = tray_item(app, "maps-google")) item->set_checked(!apple);
    app.state<Shell>().maps_apple = apple;
    write_setting(config_folder(app), setting::maps, apple ? "apple" : "google");
}

void open_in_browser(platform::App& app) {
    const auto& shell = app.state<Shell>();
    std::optional<std::string> shown;
    if (auto* main = app.window(main_label)) shown = main->url();
    const auto address = browser_address(shown, shell.target);
    const auto registered = app.try_state<Opener>();
    const Opener opener = registered ? *registered : system_opener();
    (void)opener.open(address);
}

// Folders of the application's own, so that its icon "main" meets no other program's. The
// tray reads the icon while the application runs: the runtime folder is private to the person
// and emptied at log-out; the cache, then a folder in the temporary one named for this user,
// stand in when it cannot be used.
std::vector<std::filesystem::path> icon_folders(const platform::App& app) {
    const auto& id = app.info().identifier;
    std::vector<std::filesystem::path> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        folders.push_back(std::filesystem::path(runtime) / id);
    if (auto cache = platform::folders::cache(id)) folders.push_back(*cache / "tray");
    std::error_code no_temp;
    const auto temp = std::filesystem::temp_directory_path(no_temp);
    if (!no_temp) folders.push_back(temp / (id + "-" + std::to_string(::geteuid())));
    return folders;
}

}  // namespace

std::vector<platform::MenuEntry> tray_menu_entries(const TrayStart& start) {
    const std::string name(product_name);
    const bool choosable = !start.has_override;
    return {
        item("open", "Open " + name),
        item("computer", "Computer access\u2026"),
        check("notify", "Notify me about new tickets", start.notify),
        separator(),
        check("ws-live", "My workspace (" + std::string(hosts::live) + ")", choosable && !start.demo, choosable),
        check("ws-demo", "Demo company (sample data)", choosable && start.demo, choosable),
        separator(),
        check("maps-apple", "Open maps in Apple Maps", start.maps_apple),
        check("maps-google", "Open maps in Google Maps", !start.maps_apple),
        separator(),
        item("reload", "Reload"),
        item("browser", "Open in browser"),
        item("update", "Check for updates\u2026"),
        separator(),
        item("quit", "Quit " + name),
    };
}

std::string browser_address(const std::optional<std::string>& shown, const WebAddress& target) {
    if (!shown) return target.text;
    const auto url = maps::Url::parse(*shown);
    // The start page and outside pages are not places to carry to the browser.
    if (!url || !url->is_web() || !stays_in_app(*url) || url->host == platform::app_host) return target.text;
    return *shown;
}

Notice still_running_notice() {
    const std::string name(product_name);
    return {name + " is still running",
            // Linux has no menu bar icons: the icon sits in the desktop's top bar or tray.
            "New tickets will still notify you. Quit from the " + name + " icon in your desktop's top bar or system tray."};
}

platform::Expected<platform::Menu> build_tray_menu(platform::App& app, const TrayStart& start, TrayHooks hooks,
                                                   Seams seams) {
    auto menu = platform::Menu::create(tray_menu_entries(start),
                                       [&app, hooks = std::move(hooks), seams = std::move(seams)](const std::string& id) {
                                           tray_clicked(app, id, hooks, seams);
                                       });
    if (!menu) return std::unexpected(menu.error());
    app.manage(std::make_shared<TrayMenu>(TrayMenu{*menu}));
    return menu;
}

void tray_clicked(platform::App& app, const std::string& id, const TrayHooks& hooks, const Seams& seams) {
    if (id == "open") {
        show_main(app);
    } else if (id == "computer") {
        if (hooks.show_computer) hooks.show_computer(app);
    } else if (id == "notify") {
        // The item has toggled itself by now; a state that cannot be read counts as on.
        const auto item = tray_item(app, id);
        const bool on = item ? item->checked().value_or(true) : true;
        app.state<Shell>().notify = on;
        write_setting(config_folder(app), setting::notify, on ? "on" : "off");
    } else if (id == "ws-live" || id == "ws-demo") {
        switch_workspace(app, id == "ws-demo", seams);
    } else if (id == "maps-apple" || id == "maps-google") {
        choose_maps(app, id == "maps-apple");
    } else if (id == "reload") {
        if (auto* main = app.window(main_label)) main->evaluate("location.reload()");
        show_main(app);
    } else if (id == "browser") {
        open_in_browser(app);
    } else if (id == "update") {
        if (hooks.update_clicked) hooks.update_clicked(app);
    } else if (id == "quit") {
        app.quit(0);
    }
}

platform::Expected<void> build_tray(platform::App& app, const platform::Menu& menu) {
    platform::TrayOptions options;
    options.id = std::string(tray_id);
    options.tooltip = std::string(product_name);
    options.icon = tray_icon();
    options.icon_folders = icon_folders(app);
    auto tray = platform::Tray::create(options, menu);
    if (!tray) return std::unexpected(tray.error());
    app.manage(std::move(*tray));
    return {};
}

platform::Expected<void> build_menus(platform::App& app, const StartChoice& start, const Seams& seams,
                                     TrayHooks hooks) {
    if (auto* main = app.window(main_label)) add_page_shortcuts(app, *main);
    const TrayStart tray{start.notify, start.has_override, start.demo, start.maps_apple};
    auto menu = build_tray_menu(app, tray, std::move(hooks), seams);
    if (!menu) return std::unexpected(menu.error());
    auto live = menu->item("ws-live");
    auto demo = menu->item("ws-demo");
    if (!live || !demo) return std::unexpected("The tray menu has no workspace items.");
    app.manage(std::make_shared<WorkspaceTicks>(WorkspaceTicks{*live, *demo}));
    return build_tray(app, *menu);
}

bool main_close_requested(platform::App& app, platform::Window& window) {
    window.hide();
    auto& shell = app.state<Shell>();
    if (!shell.told_tray.exchange(true)) {
        write_setting(config_folder(app), setting::told_tray, "1");
        const auto notice = still_running_notice();
        platform::notify::show(notice.title, notice.body);
    }
    return true;
}

}  // namespace tallowcreek_desktop_lib
