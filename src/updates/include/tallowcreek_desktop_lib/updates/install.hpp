#pragma once

#include "tallowcreek_desktop_lib/updates/unpack.hpp"

#include "tc_agent/util/fd.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib::updates {

// A staging folder made beside the install folder, with the archive file in it open for
// writing: the download goes there, and the install unpacks it there.
struct Staging {
    std::string name;  // inside the install folder's parent
    tc_agent::util::Fd archive;
};

// Makes the staging folder, when the install folder is ours to replace (see OwnFolder).
std::expected<Staging, std::string> begin_staging(const std::filesystem::path& install_folder);
// Removes a staging folder that will not be installed.
void drop_staging(const std::filesystem::path& install_folder, const std::string& staging);

// Replaces the install folder with the content of the archive in `staging`, when the folder
// is ours to replace; any other folder is left alone. The archive holds the install folder's
// content, either at its top or inside one folder. It is unpacked in the staging folder,
// checked to hold `executable` as an executable file and our marker, written to disk, and
// only then exchanged with the install folder in one rename; then the staging folder, now
// holding the old version, is removed. A stop at any moment leaves one whole version in
// place; what it leaves beside is swept by the next install or check.
std::expected<void, std::string> install_staged(const std::string& staging, const std::filesystem::path& install_folder,
                                                std::string_view executable, const InstallSteps& steps = {});

// Stages an archive held in memory, then installs it.
std::expected<void, std::string> install(std::string_view archive, const std::filesystem::path& install_folder,
                                         std::string_view executable, const InstallSteps& steps = {});

}  // namespace tallowcreek_desktop_lib::updates
