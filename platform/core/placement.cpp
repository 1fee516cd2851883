/*
 * Fits a window into an area of the screen, counting the frame around its content. Sizes are cut
 * to the room left inside the frame first, and the position is then worked out from the cut size.
 */
#include "platform/placement.hpp"

#include <algorithm>

namespace platform {
namespace {

// Never below 1 in either direction, even when the frame is larger than the area.
Size room(const Rect& area, const Frame& frame) {
    return {std::max(1, area.width - frame.left - frame.right), std::max(1, area.height - frame.top - frame.bottom)};
}

Size at_most(Size size, Size limit) { return {std::min(size.width, limit.width), std::min(size.height, limit.height)}; }

}  // namespace

// The outer maximum wins: in an area from 0 to 800, a 300 wide window asked for at 700 moves to
// 500, while a 900 wide one starts at 0.
Point inside(Point at, Size inner, const Rect& area, const Frame& frame) {
    const int outer_width = inner.width + frame.left + frame.right;
    const int outer_height = inner.height + frame.top + frame.bottom;
    const int x = std::max(area.x, std::min(at.x, area.x + area.width - outer_width));
    const int y = std::max(area.y, std::min(at.y, area.y + area.height - outer_height));
    return {x, y};
}

Placement place(Size wanted, std::optional<Size> min_size, const Rect& area, const Frame& frame, bool centered,
                std::optional<Point> at) {
    const Size limit = room(area, frame);
    Placement out;
    out.size = at_most(wanted, limit);
    if (min_size) out.min_size = at_most(*min_size, limit);
    // Centering takes precedence over a given point; with neither, out.at is left as Placement
    // sets it up.
    if (centered) {
        const int outer_width = out.size.width + frame.left + frame.right;
        const int outer_height = out.size.height + frame.top + frame.bottom;
        out.at = Point{area.x + (area.width - outer_width) / 2, area.y + (area.height - outer_height) / 2};
    } else if (at) {
        out.at = inside(*at, out.size, area, frame);
    }
    return out;
}

}  // namespace platform
