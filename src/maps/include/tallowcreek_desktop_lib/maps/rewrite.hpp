#pragma once

#include "tallowcreek_desktop_lib/maps/url.hpp"

#include <optional>
#include <string_view>

namespace tallowcreek_desktop_lib::maps {

inline constexpr std::string_view apple_host = "maps.apple.com";
inline constexpr std::string_view google_com = "google.com";
inline constexpr std::string_view google_ca = "google.ca";

bool is_google_maps(const Url& url);

// The Apple Maps address that shows the same route, place or search; none when the link
// names nothing that Apple Maps could show.
std::optional<Url> google_to_apple(const Url& url);

// Google's travel mode as Apple Maps names it.
std::string_view apple_mode(const std::optional<std::string>& google_mode);

}  // namespace tallowcreek_desktop_lib::maps
