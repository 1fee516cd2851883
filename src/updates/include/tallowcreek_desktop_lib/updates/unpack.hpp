#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib::updates {

// Called with a step's name at each point where an install may be cut short, so tests can
// stop it there.
using InstallSteps = std::function<void(std::string_view step)>;

// What an update archive may hold at most. An install folder is a few files of some tens
// of megabytes; far more is a damaged or hostile archive.
inline constexpr std::uint64_t unpacked_limit = std::uint64_t{1} << 30;
inline constexpr std::size_t entry_limit = 10000;
inline constexpr std::size_t depth_limit = 64;

// Unpacks a .tar.gz into an open, empty folder, through descriptors only. Refused before a
// byte of the entry is written: an absolute path or a ".." component; a link whose target,
// followed step by step through what was already unpacked, leaves the folder or passes
// through something not unpacked yet; an entry written through a link; a name given twice;
// anything but files, folders, links and hard links to files; more than the limits above.
// Modes are normalised: nobody but the owner may write, the owner may always read and
// write files and read, write and enter folders, and no set-id or sticky bits are kept.
// Gives the name of the archive's one top folder when everything lies inside it (its links
// too), else "": the install folder's content.
std::expected<std::string, std::string> unpack_archive(int archive, int into, const InstallSteps& steps = {});

// The same for an archive held in memory, into a folder given by its path.
std::expected<std::string, std::string> extract_archive(std::string_view archive, const std::filesystem::path& into,
                                                 const InstallSteps& steps = {});

}  // namespace tallowcreek_desktop_lib::updates
