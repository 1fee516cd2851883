#include "tallowcreek_desktop_lib/viewer.hpp"

#include "tallowcreek_desktop_lib/menu.hpp"
#include "tallowcreek_desktop_lib/shell.hpp"

#include "platform/top_level_navigation.hpp"
#include "tc_agent/util/unicode.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace tallowcreek_desktop_lib {

std::atomic<std::uint64_t> VIEWERS{0};

namespace {

// Shared by one viewer's handlers.
struct ViewerState {
    std::mutex trip_lock;
    Trip trip;
    std::mutex children_lock;
    std::vector<std::string> children;  // viewers an outside site opened on a sign-in trip

    explicit ViewerState(Trip first) : trip(first) {}
};

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool on_viewer_navigation(platform::App& app, ViewerState& state, platform::Window& window,
                          const platform::MainFrameNavigation& navigation) {
    if (navigation.stopped) {
        hand_out(app, navigation);
        return false;
    }
    const auto url = maps::Url::parse(navigation.url);
    TripStep step;
    Trip before;
    {
        std::lock_guard lock(state.trip_lock);
        before = state.trip;
        step = url ? viewer_navigation(state.trip, *url) : TripStep{state.trip, false};
        state.trip = step.after;
    }
    if (step.after != before) platform::set_main_frame_fence(window, viewer_fence(step.after));
    if (step.allow) return true;
    open_outside(app, navigation.url);
    return false;
}

platform::Window* on_viewer_new_window(platform::App& app, const std::shared_ptr<ViewerState>& state,
                                       const platform::NewWindowRequest& request) {
    Trip now;
    {
        std::lock_guard lock(state->trip_lock);
        now = state->trip;
    }
    const auto url = maps::Url::parse(request.url);
    const auto verdict = url ? decide_viewer_new_window(now, *url) : ViewerNewWindow{};
    if (verdict.kind == ViewerNewWindow::child || verdict.kind == ViewerNewWindow::viewer) {
        auto made = open_viewer(app, request, verdict.first);
        if (!made) {
            say("Could not open a window for " + request.url + " (" + made.error() + ")");
            return nullptr;
        }
        if (verdict.kind == ViewerNewWindow::child) {
            std::lock_guard lock(state->children_lock);
            state->children.push_back((*made)->label());
        }
        return *made;
    }
    if (verdict.kind == ViewerNewWindow::outside) {
        open_outside(app, request.url);
        return nullptr;
    }
    say("Ignoring a new-window request for " + request.url);
    return nullptr;
}

void close_children(platform::App& app, ViewerState& state) {
    std::vector<std::string> children;
    {
        std::lock_guard lock(state.children_lock);
        children.swap(state.children);
    }
    for (const auto& label : children)
        if (auto* child = app.window(label)) child->close();
}

}  // namespace

platform::MainFrameFence viewer_fence(Trip trip) {
    auto fence = main_frame_fence();
    fence.any_https = trip != Trip::Home;
    return fence;
}

TripStep viewer_navigation(Trip before, const maps::Url& url) {
    if (stays_in_app(url)) {
        if (!url.is_web()) return {before, true};
        if (is_link_wait(url)) return {Trip::LinkWait, true};
        return {before == Trip::Away ? Trip::Home : before, true};
    }
    // On a sign-in trip the viewer may follow the identity provider's secure pages.
    if (url.scheme == "https" && before != Trip::Home) return {Trip::Away, true};
    return {before, false};
}

ViewerNewWindow decide_viewer_new_window(Trip now, const maps::Url& url) {
    const bool stays = stays_in_app(url);
    if (url.scheme == "https" && now != Trip::Home && !stays) return {ViewerNewWindow::child, Trip::Away};
    if (url.is_web() && stays) return {ViewerNewWindow::viewer, is_link_wait(url) ? Trip::LinkWait : Trip::Home};
    if (url.scheme == "tel" || url.scheme == "mailto" || url.is_web()) return {ViewerNewWindow::outside};
    return {ViewerNewWindow::ignore};
}

std::string viewer_title(const std::string& page_title) {
    if (tc_agent::util::trim_white(page_title).empty()) return std::string(product_name);
    return page_title;
}

platform::Expected<platform::Window*> open_viewer(platform::App& app, const platform::NewWindowRequest& request,
                                                   Trip first) {
    const auto n = VIEWERS.fetch_add(1);
    auto state = std::make_shared<ViewerState>(first);
    const auto shell = app.try_state<Shell>();

    platform::WindowOptions options;
    options.label = "view-" + std::to_string(n);
    options.url = "about:blank";
    options.size = {1100, 800};
    options.features = request.features;
    options.title = std::string(product_name);
    options.min_size = platform::Size{480, 360};
    options.centered = first == Trip::LinkWait;
    options.theme = shell && shell->night.load() ? platform::Theme::dark : platform::Theme::light;
    // A viewer shows pages that are not all the workspace's: none of them may call the app.
    options.bridge = false;
    options.opener = request.opener;
    // Only a window that an outside site opens on a sign-in trip joins its opener, whose page
    // may want to talk to it; the rest stand apart, away from the main window's page script.
    options.joins_opener = first == Trip::Away;
    options.on_new_window = [&app, state](platform::Window&, const platform::NewWindowRequest& asked) {
        return on_viewer_new_window(app, state, asked);
    };
    options.on_title_changed = [](platform::Window& window, const std::string& title) {
        window.set_title(viewer_title(title));
    };
    options.on_event = [&app, state](platform::Window&, platform::WindowEvent event) {
        if (event == platform::WindowEvent::destroyed) close_children(app, *state);
    };
    if (const auto& hooks = app.try_state<ViewerHooks>(); hooks && hooks->add_download_handler)
        hooks->add_download_handler(options);

    auto made = app.create_window(std::move(options));
    if (!made) return std::unexpected(made.error());
    platform::on_top_level_navigation(
        **made, viewer_fence(first),
        [&app, state](platform::Window& window, const platform::MainFrameNavigation& navigation) {
            return on_viewer_navigation(app, *state, window, navigation);
        });
    add_page_shortcuts(app, **made);
    return *made;
}

}  // namespace tallowcreek_desktop_lib
