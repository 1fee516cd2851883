#pragma once

#include "tallowcreek_desktop_lib/maps/url.hpp"
#include "tallowcreek_desktop_lib/workspace.hpp"

#include "platform/error.hpp"
#include "platform/main_frame_fence.hpp"
#include "platform/top_level_navigation.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class App;
}

namespace tallowcreek_desktop_lib {

// Where a viewer window stands on a sign-in trip.
enum class Trip : unsigned char { Home = 0, LinkWait = 1, Away = 2 };

// The web hosts whose pages belong in the app, in this order: live, old, demo, "localhost",
// "127.0.0.1". The app's own pages are those of its scheme.
std::array<std::string_view, 5> in_app_hosts();

bool stays_in_app(const maps::Url& url);
bool stays_in_app(std::string_view url);
// The workspace page that waits while a sign-in finishes in another window.
bool is_link_wait(const maps::Url& url);

// What the main window's main frame may show: the app's own pages and the in-app hosts,
// exactly as `stays_in_app` judges them.
platform::MainFrameFence main_frame_fence();

// Whether a main-frame navigation that was stopped goes on to the system. A person's gesture
// may send any address there; a page's script alone only web, mail and phone ones.
bool may_hand_out(const maps::Url& url, bool by_person);
// Hands a stopped main-frame navigation to the system when it may go; says why not otherwise.
void hand_out(platform::App& app, const platform::MainFrameNavigation& navigation);

// A mail address without the parameters that make some mail programs attach a local file.
std::string without_attachments(const maps::Url& mailto);

// What the main window does with one top-level navigation.
struct MainNavigation {
    bool choose_live = false;  // save "live" as the workspace choice first
    bool allow = false;        // otherwise the address is handed to the system
};
MainNavigation decide_main_navigation(const maps::Url& url, bool has_override, Workspace saved);

// What a request for a new window becomes.
struct NewWindow {
    enum Kind { viewer, outside, ignore } kind = ignore;
    Trip first = Trip::Home;  // for a viewer
};
NewWindow decide_main_new_window(const maps::Url& url);

// How an outside address reaches the system, given the person's maps choice.
struct OutsidePlan {
    std::optional<std::string> maps;  // try this in the maps application first
    std::string address;              // the default handler's address (and the fallback)
    std::optional<std::string> note;  // one line for standard error before opening
    bool refused = false;             // nothing is opened; `note` says why
};
OutsidePlan plan_outside(const std::string& url, bool maps_apple);

// How addresses leave the application. Registered as managed state by tests, which record
// instead of opening; without one, GIO's default handlers open them.
struct Opener {
    std::function<platform::Expected<void>(const std::string& url)> open;
    std::function<platform::Expected<void>(const std::string& url)> open_in_maps;
};
Opener system_opener();

// Hands an address to the system, maps links rewritten as the person chose. Problems are
// told on standard error only.
void open_outside(platform::App& app, const std::string& url);

}  // namespace tallowcreek_desktop_lib
