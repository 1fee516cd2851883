#pragma once

#include "tallowcreek_desktop_lib/maps/url.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowcreek_desktop_lib::maps {

// A query read as form-encoded pairs: "+" is a space, percent escapes are decoded and
// invalid UTF-8 is replaced.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// Letters, digits and "*-._" kept, space as "+", every other byte as "%XX".
std::string form_encode(std::string_view text);

// The value of the first pair named `name`, unless it is only white space.
std::optional<std::string> param(const Url& url, std::string_view name);

// One path segment decoded the way a query value is.
std::string percent_decode(std::string_view segment);

}  // namespace tallowcreek_desktop_lib::maps
