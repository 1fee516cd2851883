#pragma once

#include <optional>
#include <string>

namespace tc_agent::util {

// HOME when it is set and not empty, else the current user's entry in the user database.
std::optional<std::string> home_folder();

// USER when it is set and not empty, else the current user's name in the user database.
std::optional<std::string> user_name();

}  // namespace tc_agent::util
