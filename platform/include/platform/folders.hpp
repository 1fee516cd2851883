#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

// The application's own folders on a freedesktop system: the XDG base folders (or their
// defaults under the home folder) joined with the application identifier. Nothing is created.
namespace platform::folders {

// $XDG_DATA_HOME or ~/.local/share, joined with the identifier.
Expected<std::filesystem::path> data(std::string_view identifier);
// $XDG_CONFIG_HOME or ~/.config, joined with the identifier.
Expected<std::filesystem::path> config(std::string_view identifier);
// $XDG_CACHE_HOME or ~/.cache, joined with the identifier.
Expected<std::filesystem::path> cache(std::string_view identifier);
// The person's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
Expected<std::filesystem::path> download();
// HOME when it is set and not empty, else the user database's entry.
Expected<std::filesystem::path> home();

}  // namespace platform::folders
