#pragma once

#include <functional>
#include <string>

#include "platform/main_frame_fence.hpp"

namespace platform {

class Window;

// One navigation of a window's main frame.
struct MainFrameNavigation {
    std::string url{};
    // It was stopped before its request left, its address being outside the fence; the
    // answer then changes nothing, and the one asked only decides what else to do with it.
    bool stopped = false;
    // A person's gesture started it (a click, a key), as the web view tells it.
    bool by_person = false;
};

// Holds the window's main frame to `fence`. The web view asks about every frame's
// navigations alike and cannot say which frame one is for, so one outside the fence is let
// go: a frame then goes there inside itself, while the main frame's load is stopped before
// its request leaves and handed to `decide` as stopped. `decide` also hears of each page the
// main frame is about to show, once its answer has come; false turns it away.
void on_top_level_navigation(Window& window, MainFrameFence fence,
                             std::function<bool(Window&, const MainFrameNavigation&)> decide);

// Moves the window's fence (a viewer that sets off on a sign-in trip or comes back).
void set_main_frame_fence(Window& window, MainFrameFence fence);

}  // namespace platform
