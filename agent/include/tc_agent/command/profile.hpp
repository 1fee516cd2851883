#pragma once

#include <filesystem>
#include <string>

#include "tc_agent/command/fence.hpp"

namespace tc_agent::command {

// Stands in for the home folder in the profile when none is known.
inline constexpr const char* nobody_home = "/Users/nobody";

// The sandbox profile text of one run. `scratch` is canonical; `home` is the home folder,
// or nobody_home when there is none.
std::string profile(const Fence& fence, const std::filesystem::path& scratch, const std::filesystem::path& home);

}  // namespace tc_agent::command
