#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib::updates {

// Unpacks a .tar.gz held in memory into `into` (an existing, empty folder). Entries with an
// absolute path or a ".." component, links whose target leaves `into`, and anything but
// files, folders and links are refused, before a byte of the entry is written.
std::expected<void, std::string> extract_archive(std::string_view archive, const std::filesystem::path& into);

// Replaces the install folder with the archive's content. The archive holds the install
// folder's content, either at its top or inside one folder. It is unpacked beside the
// install folder, checked to hold `executable` as an executable file, and only then swapped
// in by one rename; on any failure the install folder is left as it was.
std::expected<void, std::string> install(std::string_view archive, const std::filesystem::path& install_folder,
                                         std::string_view executable);

}  // namespace tallowcreek_desktop_lib::updates
