#pragma once

#include "tallowcreek_desktop_lib/workspace.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib {

// Where the settings files live: the application's configuration folder, or nothing when
// it cannot be told (then nothing is read or written).
using ConfigFolder = std::optional<std::filesystem::path>;

namespace setting {
inline constexpr std::string_view workspace = "workspace";
inline constexpr std::string_view notify = "notify";
inline constexpr std::string_view maps = "maps";
inline constexpr std::string_view told_tray = "told-tray";
}  // namespace setting

std::optional<std::filesystem::path> setting_file(const ConfigFolder& folder, std::string_view key);

// The file's text with Unicode white space trimmed from both ends; nothing when the file is
// missing, unreadable, not UTF-8 or not a regular file (a link, a FIFO, a folder). An empty
// file reads as an empty text.
std::optional<std::string> read_setting(const ConfigFolder& folder, std::string_view key);

// Replaces the file with exactly `value`, whole: a kill or a crash leaves the old value or the
// new one. A failure is told on standard error only.
void write_setting(const ConfigFolder& folder, std::string_view key, std::string_view value);

Workspace load_workspace(const ConfigFolder& folder);

}  // namespace tallowcreek_desktop_lib
