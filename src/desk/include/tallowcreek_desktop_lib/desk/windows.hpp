#pragma once

// The two small windows of computer access, as plain values: what each is made with, how
// tall the ask window is for a question, and how a window is fitted onto a short screen.
// The GTK side (desk/window_commands.hpp) only carries these out.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/window.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

inline constexpr std::string_view computer_label = "computer";
inline constexpr std::string_view ask_label = "ask";

struct WindowLook {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    platform::Size size;
    platform::Size min_size;
    bool always_on_top = false;
};

WindowLook computer_window();
// 270 + 20 per row of the preview, between 270 and 560 high.
WindowLook ask_window(std::size_t rows);

// Display rows of a text: per line one row, plus one for every full 52 characters.
std::size_t rows(std::string_view text);

// The inner size a window gets on a monitor whose work area is `work_height` points high:
// nothing when it already fits below 60 points of room, else its width and the room left.
std::optional<platform::Size> fitted(platform::Size inner, int work_height);

// Answers every `desk_open` that waits with whether something is open now; the Computer
// access window has gone. A poisoned Station answers nobody (their waits read as closed).
void answer_waiters(const Station& station);

}  // namespace tallowcreek_desktop_lib::desk
