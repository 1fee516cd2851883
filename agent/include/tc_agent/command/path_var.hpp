#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tc_agent::command {

// The PATH of a command run: the system folders, then, with a known home folder, the
// usual per-user tool folders and every installed node version, newest name first.
std::string path_var(const std::optional<std::filesystem::path>& home);

}  // namespace tc_agent::command
