#pragma once

// Where a window goes on its monitor, decided without a window: its size and smallest size
// cut to what the work area holds once the window manager's frame is added, and a position
// that keeps the whole frame, title bar included, inside the work area.

#include <optional>

#include "platform/window.hpp"

namespace platform {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// What the window manager adds around the inner area.
struct Frame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Frame&) const = default;
};

struct Placement {
    Size size{};
    std::optional<Size> min_size{};
    // Where the frame's top left corner goes; nothing leaves it to the window manager.
    std::optional<Point> at{};
};

// `wanted` and `min_size` no larger than the work area less the frame; a centred window in
// the middle of the work area; a window asked for at `at` moved as little as it takes to lie
// whole inside it.
Placement place(Size wanted, std::optional<Size> min_size, const Rect& work_area, const Frame& frame, bool centered,
                std::optional<Point> at = std::nullopt);

// The frame's top left corner that puts a window of inner size `inner` whole inside the work
// area, as near to `at` as it can be (the top left wins on a work area too small for it).
Point inside(Point at, Size inner, const Rect& work_area, const Frame& frame);

}  // namespace platform
