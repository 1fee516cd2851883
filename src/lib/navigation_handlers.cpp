#include "tallowcreek_desktop_lib/navigation_handlers.hpp"

#include "tallowcreek_desktop_lib/navigation.hpp"
#include "tallowcreek_desktop_lib/settings.hpp"
#include "tallowcreek_desktop_lib/setup.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"
#include "tallowcreek_desktop_lib/viewer.hpp"

#include "platform/top_level_navigation.hpp"

#include <cstdio>

namespace tallowcreek_desktop_lib {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

bool main_navigation(platform::App& app, bool has_override, const std::string& address) {
    const auto url = maps::Url::parse(address);
    if (!url) {
        open_outside(app, address);
        return false;
    }
    const auto folder = config_folder(app);
    // Only a secure arrival can change the choice, so the file is read for those alone.
    const Workspace saved = !has_override && url->scheme == "https" ? load_workspace(folder) : Workspace::unset;
    const auto verdict = decide_main_navigation(*url, has_override, saved);
    if (verdict.choose_live) {
        write_setting(folder, setting::workspace, "live");
        if (const auto ticks = app.try_state<WorkspaceTicks>()) {
            ticks->live.set_checked(true);
            ticks->demo.set_checked(false);
        }
    }
    if (verdict.allow) return true;
    open_outside(app, address);
    return false;
}

platform::Window* main_new_window(platform::App& app, const platform::NewWindowRequest& request) {
    const auto url = maps::Url::parse(request.url);
    const auto verdict = url ? decide_main_new_window(*url) : NewWindow{};
    switch (verdict.kind) {
    case NewWindow::viewer: {
        auto made = open_viewer(app, request, verdict.first);
        if (made) return *made;
        say("Could not open a viewer window for " + request.url + " (" + made.error() + "); opening it here");
        if (auto* main = app.window(main_label)) main->navigate(request.url);
        return nullptr;
    }
    case NewWindow::outside:
        open_outside(app, request.url);
        return nullptr;
    case NewWindow::ignore:
        break;
    }
    say("Ignoring a new-window request for " + request.url);
    return nullptr;
}

void add_main_window_handlers(platform::App& app, platform::WindowOptions& options) {
    options.on_new_window = [&app](platform::Window&, const platform::NewWindowRequest& request) {
        return main_new_window(app, request);
    };
    options.on_close_requested = [&app](platform::Window& window) { return main_close_requested(app, window); };
}

void watch_main_navigation(platform::App& app, platform::Window& window, bool has_override) {
    platform::on_top_level_navigation(window, main_frame_fence(),
                                      [&app, has_override](platform::Window&, const platform::MainFrameNavigation& navigation) {
                                          if (!navigation.stopped) return main_navigation(app, has_override, navigation.url);
                                          hand_out(app, navigation);
                                          return false;
                                      });
}

}  // namespace tallowcreek_desktop_lib
