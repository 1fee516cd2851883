#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib::updates {

// Called with a step's name at each point where an install may be cut short, so tests can
// stop it there.
using InstallSteps = std::function<void(std::string_view step)>;

// Unpacks a .tar.gz held in memory into `into` (an existing, empty folder). Entries with an
// absolute path or a ".." component, links whose target leaves `into`, and anything but
// files, folders and links are refused, before a byte of the entry is written.
std::expected<void, std::string> extract_archive(std::string_view archive, const std::filesystem::path& into,
                                                 const InstallSteps& steps = {});

// Replaces the install folder with the archive's content, when the folder is ours to replace
// (see OwnFolder); any other folder is left alone. The archive holds the install folder's
// content, either at its top or inside one folder. It is unpacked beside the install folder,
// checked to hold `executable` as an executable file and our marker, written to disk, and
// only then exchanged with the install folder in one rename; then the old version is
// removed. A stop at any moment leaves one whole version in place; what it leaves beside
// is swept by the next install or check.
std::expected<void, std::string> install(std::string_view archive, const std::filesystem::path& install_folder,
                                         std::string_view executable, const InstallSteps& steps = {});

}  // namespace tallowcreek_desktop_lib::updates
