#pragma once

// The shared path rules: how paths are compared, which names are refused, how a path is
// resolved and re-checked, which folders are system folders, and the set-up reader's check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tc_agent/desk/vocab.hpp"
#include "tc_agent/paths/denied.hpp"
#include "tc_agent/policy/policy.hpp"
#include "tc_agent/util/fd.hpp"

namespace tc_agent::paths {

// The components of a path: "/" first for an absolute path, empty components dropped,
// "." dropped except as the very first component of a relative path, ".." kept.
// Texts are the raw bytes; comparisons make them valid UTF-8 first.
std::vector<std::string> components(const std::filesystem::path& path);

// The path made of these components again ("/" first for an absolute path).
std::filesystem::path from_components(const std::vector<std::string>& parts);

// The last name of a path (not the root), and the folder above it; none at the top.
std::optional<std::string> last_name(const std::filesystem::path& path);
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// True when path lies at or below prefix, component by component, ignoring letter case
// (full Unicode lower case). Used wherever the answer leads to a refusal.
bool norm_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The same, with components compared exactly. File systems here tell `Work` from `work`,
// so whether a grant covers a path is decided this way.
bool exact_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Equal component by component, letter case included.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses with BadName a path that holds a NUL byte: the system would read it cut short and
// act on another path. Everything here that hands a path to the system checks this first.
Result<void> refuse_nul(const std::filesystem::path& path);

// Refuses with BadName a name that Windows does not allow for a file or folder.
Result<void> check_name(std::string_view name);

// Every link followed, "." and ".." removed; the path must exist. Call it as
// paths::canonical: with a std::filesystem::path argument the standard one is found too.
Result<std::filesystem::path> canonical(const std::filesystem::path& path);

// Nothing when path still resolves to itself, else NotShared. Called just before a checked
// path is used, to catch a path that changed since it was checked.
Result<void> reopen_matches(const std::filesystem::path& path);

// reopen_matches that also gives the object opened, so what is used is what was checked.
// The open never follows a final link and never blocks on a FIFO; `flags` as for
// util::open_nofollow. A link found there is NotShared.
Result<util::Opened> reopen(const std::filesystem::path& path, int flags = 0);

// The cloud storage folders of the home folder, not resolved; empty when it is unknown.
std::vector<std::filesystem::path> cloud_folders();

// Callers pass a canonical path.
bool is_system_folder(const std::filesystem::path& path);

// A path that passed check.
struct Checked {
    std::filesystem::path path;  // canonical
    std::string folder;          // name of the granted folder that holds it
    desk::Level level = desk::Level::look;
};

// want_file: the path must be a readable file of an allowed type and size; otherwise a folder.
Result<Checked> check(const policy::ResolvedPolicy& policy, const std::filesystem::path& path, bool want_file);

}  // namespace tc_agent::paths

namespace tc_agent::paths {

// Acting on resolved paths. A resolved path holds no link, so it is opened from "/" (or from
// an opened root) name by name through no link at all; a link put anywhere on it since it
// was checked makes the act refuse instead of leading somewhere else.

// The refusal for a path that could not be reached: a link or a way up on it is NotShared,
// anything else the plain sentence of the error.
Denied unreachable(std::error_code error);

// A resolved path, opened; `flags` as for util::open_beneath.
Result<util::Opened> reach(const std::filesystem::path& path, int flags = 0);

// The folder that holds a path's last name, opened for search only, and that name.
struct Place {
    util::Fd folder;
    std::string name;
};
Result<Place> reach_place(const std::filesystem::path& path);

// The same for a path that may not exist yet, inside the resolved `root`: the folders between
// the root and the last name are made one at a time where they are missing.
Result<Place> make_place(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace tc_agent::paths
