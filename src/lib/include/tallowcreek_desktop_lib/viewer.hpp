#pragma once

#include "tallowcreek_desktop_lib/maps/url.hpp"
#include "tallowcreek_desktop_lib/navigation.hpp"

#include "platform/app.hpp"
#include "platform/window.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tallowcreek_desktop_lib {

// What other parts of the shell give every viewer (the download handler), registered as
// managed state by the setup step.
struct ViewerHooks {
    std::function<void(platform::WindowOptions&)> add_download_handler;
};

// Counts the viewers of this run, failed ones included, so no label is ever used twice.
extern std::atomic<std::uint64_t> VIEWERS;

// What a viewer's main frame may show on its trip: in-app pages, and any secure page once
// the trip has begun.
platform::MainFrameFence viewer_fence(Trip trip);

// One top-level navigation in a viewer: where its trip stands afterwards, and whether the
// viewer follows it (otherwise the address is handed to the system).
struct TripStep {
    Trip after = Trip::Home;
    bool allow = false;
};
TripStep viewer_navigation(Trip before, const maps::Url& url);

// What a viewer's page asking for a new window becomes.
struct ViewerNewWindow {
    enum Kind { child, viewer, outside, ignore } kind = ignore;
    Trip first = Trip::Home;
};
ViewerNewWindow decide_viewer_new_window(Trip now, const maps::Url& url);

// A blank title would leave the window nameless in the window list.
std::string viewer_title(const std::string& page_title);

// Builds and shows a viewer for a page's request for a new window; the web view then loads
// the requested address into it.
platform::Expected<platform::Window*> open_viewer(platform::App& app, const platform::NewWindowRequest& request,
                                                   Trip first);

}  // namespace tallowcreek_desktop_lib
