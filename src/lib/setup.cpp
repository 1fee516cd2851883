#include "tallowcreek_desktop_lib/setup.hpp"

#include "tallowcreek_desktop_lib/mac_dialogs/install.hpp"
#include "tallowcreek_desktop_lib/navigation_handlers.hpp"
#include "tallowcreek_desktop_lib/page_script.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"
#include "tallowcreek_desktop_lib/viewer.hpp"

#include "tallowcreek_desktop_lib/downloads/downloads.hpp"
#include "tallowcreek_desktop_lib/updates/app_updates.hpp"

#include "tallowcreek_desktop_lib/desk/window_commands.hpp"
#include "tallowcreek_desktop_lib/desk/work.hpp"

#include "config/identity.hpp"
#include "platform/startup_marks.hpp"

#include <cstdlib>
#include <memory>

namespace tallowcreek_desktop_lib {

platform::WindowOptions main_window_options(const StartChoice& start) {
    platform::WindowOptions options;
    options.label = std::string(main_label);
    options.title = std::string(product_name);
    options.url = "index.html";
    options.size = {1600, 960};
    options.min_size = platform::Size{960, 600};
    options.init_scripts = {page_script(start.target, start.first_run)};
    // The navigation policy, new windows, the update bar's page-load hook and the download
    // handler need the running application and are added by the setup step.
    return options;
}

namespace {

std::vector<std::string> arguments_after_program(const platform::App& app) {
    const auto& all = app.args();
    if (all.empty()) return {};
    return {all.begin() + 1, all.end()};
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::shared_ptr<Shell> make_shell(const StartChoice& start) {
    auto shell = std::make_shared<Shell>();
    shell->target = start.target;
    shell->notify = start.notify;
    shell->told_tray = start.told_tray;
    shell->maps_apple = start.maps_apple;
    return shell;
}

// Runs the hook the window already has, then the update bar's, on every page load.
void add_update_bar_hook(platform::App& app, platform::WindowOptions& options) {
    auto bar = updates::page_load_hook(app);
    auto before = std::move(options.on_page_load);
    if (!before) {
        options.on_page_load = std::move(bar);
        return;
    }
    options.on_page_load = [before = std::move(before), bar = std::move(bar)](
                               platform::Window& window, platform::LoadEvent event, const std::string& url) {
        before(window, event, url);
        bar(window, event, url);
    };
}

// The tray's "update" entry as the update checks change it; its changes reach the item on
// the main thread.
std::shared_ptr<updates::MenuItem> tray_update_item(platform::App& app) {
    const auto menu = app.try_state<TrayMenu>();
    const auto item = menu ? menu->menu.item("update") : std::nullopt;
    if (!item) return updates::main_thread_item(app, {}, {});
    return updates::main_thread_item(
        app, [item = *item](const std::string& text) { item.set_text(text); },
        [item = *item](bool enabled) { item.set_enabled(enabled); });
}

void maximize_on_small_screens(platform::Window& window) {
    const auto monitor = window.monitor();
    if (!monitor) return;
    if (should_maximize(monitor->geometry.width, monitor->geometry.height)) window.maximize();
}

}  // namespace

platform::Expected<void> setup(platform::App& app, const Seams& seams, const ComputerAccess& access) {
    const StartChoice start = choose_start(arguments_after_program(app), environment("TC_URL"), config_folder(app));
    platform::App::set_default_icon(config::window_icon_rgba(), config::icon_size);
    app.manage(make_shell(start));

    platform::startup_mark("setup");
    auto options = main_window_options(start);
    // Shown once it is sized for its screen, so it never opens larger than the screen first.
    options.visible = false;
    add_main_window_handlers(app, options);
    add_update_bar_hook(app, options);
    // Registers the download table too; viewers get the same handler when they open.
    downloads::install(app, options);
    app.manage(std::make_shared<ViewerHooks>(ViewerHooks{
        [&app](platform::WindowOptions& viewer) { downloads::install(app, viewer); }}));
    auto window = app.create_window(std::move(options));
    if (!window) return std::unexpected(window.error());
    platform::startup_mark("main-window");
    watch_main_navigation(app, **window, start.has_override);
    mac_dialogs::install((*window)->native_webview());
    maximize_on_small_screens(**window);
    (*window)->show();
    platform::startup_mark("shown");

    // The Station is registered before the poll loop can look for it.
    const bool linked = desk::load(access.host, access.station);
    app.manage(std::make_shared<desk::Station>(access.station));
    if (linked) desk::work(access.host, access.station);

    TrayHooks hooks;
    hooks.show_computer = [station = access.station](platform::App& running) { (void)desk::show(running, station); };
    hooks.update_clicked = [](platform::App& running) { updates::tray_clicked(running); };
    if (auto menus = build_menus(app, start, seams, std::move(hooks)); !menus) return std::unexpected(menus.error());
    updates::start(app, tray_update_item(app), {.restart = seams.restart, .endpoints = seams.update_endpoints});
    return {};
}

}  // namespace tallowcreek_desktop_lib
