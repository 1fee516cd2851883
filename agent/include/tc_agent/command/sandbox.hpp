#pragma once

// The Linux enforcement of a run's profile: a bubblewrap mount plan made from the same fence,
// rule for rule in the profile's order. A later mount covers an earlier one the way a later
// rule of the profile wins over an earlier one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tc_agent/command/fence.hpp"

namespace tc_agent::command {

enum class Spot : std::uint8_t { folder, file };

struct Found {
    std::filesystem::path path;
    Spot spot = Spot::file;

    friend bool operator==(const Found&, const Found&) = default;
};

// What the mount plan needs to know of this computer and this session, read just before a run.
struct Scene {
    std::filesystem::path helper;   // reports the command's real exit status from inside
    std::vector<Found> homes;       // people's homes, mounted volumes and the home folder
    std::vector<Found> doors;       // shared folders full of sockets and other people's files: /tmp, /run
    std::vector<Found> kept;        // what name resolution needs inside those doors
    std::vector<Found> shut;        // ~/Library, the blocked folders and the home folder's dot entries
    std::vector<Found> tools;       // the home folder's tool folders that exist
    std::vector<Found> secrets;     // key and password files in what the command can see, in walk order
    std::vector<Found> services;    // sockets and programs through which a command reaches outside
    std::optional<std::filesystem::path> empty;  // an empty folder of ours that hides a folder in one mount
};

// What keeps a run from the host's sockets beyond the file system. The Landlock scope shuts
// abstract sockets and signals; an own network namespace shuts abstract sockets too, and the
// host's loopback services. A run needs at least one of the two.
struct Walls {
    bool own_network = true;
    bool scope = true;
};

// Each masked file costs bubblewrap a pass over the mount table, so many single masks grow
// with the square of their number. Past this many, whole folders that hold them are hidden.
inline constexpr std::size_t mask_budget = 64;

// True when the profile's key and password rules shut a file or folder of this name.
bool shut_by_name(std::string_view name);

// Reads the file system and the session. `home` is the known home folder, if any.
Scene survey(const Fence& fence, const std::filesystem::path& scratch,
             const std::optional<std::filesystem::path>& home, const std::filesystem::path& helper);

// Secret items to mask, at most `budget` of them: past it, folders that hold them are hidden
// in their place, the deepest first. A folder is never above the places where the walk
// began, and never holds one of the `keep` places.
std::vector<Found> fit_masks(std::vector<Found> secrets, const std::vector<std::filesystem::path>& starts,
                             const std::vector<std::filesystem::path>& keep, std::size_t budget);

// The places the command can see beyond the system: where the secret walk looks.
std::vector<std::filesystem::path> visible_places(const Fence& fence, const std::filesystem::path& scratch,
                                                  const std::optional<std::filesystem::path>& home);

// bubblewrap's arguments for one run, ending with "--", the helper, the shell and the command.
std::vector<std::string> sandbox_args(const Fence& fence, const std::filesystem::path& scratch,
                                      const std::optional<std::filesystem::path>& home, const Scene& scene,
                                      const Walls& walls, const std::string& command);

// The helper's first argument when the scope is not to be entered.
inline constexpr std::string_view without_scope = "--without-scope";

}  // namespace tc_agent::command
