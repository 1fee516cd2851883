#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib {

// "invalid type: string \"x\", expected a boolean": what the decoders say of a value of the
// wrong kind.
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

}  // namespace tallowcreek_desktop_lib
