#pragma once

// Grants are matched exactly, but FAT and exFAT sticks, SMB shares and casefold folders take
// `Work/ARCHIVE` for `Work/Archive`. A path opened through one grant must not escape the lower
// level of another that names the same folder in other letter case, so the level found is
// lowered by every such grant.

#include <filesystem>
#include <utility>
#include <vector>

#include "tc_agent/desk/vocab.hpp"

namespace tc_agent::desk {

// `level` is the level of `opener`, the grant (or whole-computer root) that opens `path`
// exactly. Every other grant at least as deep that covers the path lowers it: covering is
// decided by identity (device and inode of the folder at the grant's depth, exact on every
// file system) where both can be had, else without regard to letter case.
Level case_blind_level(const std::filesystem::path& path, const std::filesystem::path& opener, Level level,
                       const std::vector<std::pair<std::filesystem::path, Level>>& grants);

}  // namespace tc_agent::desk
