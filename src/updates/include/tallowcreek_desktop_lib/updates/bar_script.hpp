#pragma once

#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib::updates {

inline constexpr std::string_view bar_id = "tc-desktop-update";
inline constexpr std::string_view later_key = "tc-desktop:update-later";
inline constexpr std::string_view bar_animation = "tc-up-in";

// The script that shows the update bar for `version` in a workspace page. Unless `force`d it
// stays away when the page's session chose "Later" for that version.
std::string bar_script(std::string_view version, bool force);

}  // namespace tallowcreek_desktop_lib::updates
