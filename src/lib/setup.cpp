#include "tallowcreek_desktop_lib/setup.hpp"

#include "tallowcreek_desktop_lib/mac_dialogs/install.hpp"
#include "tallowcreek_desktop_lib/navigation_handlers.hpp"
#include "tallowcreek_desktop_lib/page_script.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"

#include "tallowcreek_desktop_lib/desk/window_commands.hpp"
#include "tallowcreek_desktop_lib/desk/work.hpp"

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
    // The navigation policy and new windows, the page-load hook of the update bar and the
    // download handler join here with their parts of the shell.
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

void maximize_on_small_screens(platform::Window& window) {
    const auto monitor = window.monitor();
    if (!monitor) return;
    if (should_maximize(monitor->geometry.width, monitor->geometry.height)) window.maximize();
}

}  // namespace

platform::Expected<void> setup(platform::App& app, const Seams& seams, const ComputerAccess& access) {
    const StartChoice start = choose_start(arguments_after_program(app), environment("TC_URL"), config_folder(app));
    // The download table is registered here once downloads join the shell.
    app.manage(make_shell(start));

    auto options = main_window_options(start);
    add_main_window_handlers(app, options);
    auto window = app.create_window(std::move(options));
    if (!window) return std::unexpected(window.error());
    watch_main_navigation(app, **window, start.has_override);
    mac_dialogs::install((*window)->native_webview());
    maximize_on_small_screens(**window);
    (*window)->show();

    // The Station is registered before the poll loop can look for it.
    const bool linked = desk::load(access.host, access.station);
    app.manage(std::make_shared<desk::Station>(access.station));
    if (linked) desk::work(access.host, access.station);

    // The update checks join here with their part of the shell.
    TrayHooks hooks;
    hooks.show_computer = [station = access.station](platform::App& running) { (void)desk::show(running, station); };
    if (auto menus = build_menus(app, start, seams, std::move(hooks)); !menus) return std::unexpected(menus.error());
    return {};
}

}  // namespace tallowcreek_desktop_lib
