/*
 * Decides whether a path may be used, and at what level. Text goes through given, which checks its
 * form, then existing resolves it, and need compares the level asked for with the one cover finds.
 * Cover refuses on the system and blocked folders before it looks at any grant, and turns to the
 * whole-computer roots last. The listing of open roots runs its candidates through the same
 * decision, so the two can't disagree.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/home.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"
#include "desk/case_blind.hpp"
#include "desk/sentences.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using paths::Denied;

namespace {

constexpr const char* access_off = "The owner hasn't turned on computer access for you.";
constexpr const char* not_opened = "That isn't in a folder you opened to MIRA.";
constexpr const char* is_a_link = "That is a link to somewhere else. Use the real file.";

// Needs both the limit and the rule, so rules.whole has a value wherever this is true.
bool whole_allowed(const Desk& desk) { return desk.limits.whole && desk.rules.whole.has_value(); }

// The entries of a mount folder that resolve to somewhere below it, in the order the
// system lists them; the start-up disk's entry, which leads back to "/", is left out.
void add_mounted(const fs::path& folder, std::vector<fs::path>& out) {
    util::Dir dir(opendir(folder.c_str()));
    if (!dir) return;
    while (const dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        auto resolved = paths::canonical(folder / std::string(name));
        if (resolved && paths::exact_starts_with(*resolved, folder)) out.push_back(*resolved);
    }
}

}  // namespace

// Checks form only; nothing here asks whether the path exists, apart from finding the home folder.
// With home /home/u, "~/Work" becomes "/home/u/Work"; "~other" isn't expanded and is refused as
// not absolute. ".." is refused rather than folded away.
Result<fs::path> given(std::string_view raw) {
    std::string_view text = util::trim_white(raw);
    std::string path;
    if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
        auto home = util::home_folder();
        if (!home) return std::unexpected(Denied::not_found());
        path = *home;
        if (text.size() > 2) path.append("/").append(text.substr(2));
    } else {
        path = text;
    }
    if (path.empty() || path.front() != '/') return std::unexpected(Denied::not_absolute());
    for (const auto& component : paths::components(path)) {
        if (component == "/") continue;
        if (component == "..") return std::unexpected(Denied::not_shared());
        if (auto named = paths::check_name(component); !named) return std::unexpected(named.error());
    }
    return fs::path(std::move(path));
}

Result<Target> Desk::existing(std::string_view text, Level level) const {
    auto path = given(text);
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    // Looked at before resolving, since the resolved path no longer shows that a link was named.
    // Only the last component is tested: a link higher up is followed, and the level is then
    // judged on where it leads.
    if (level >= Level::change && ::lstat(path->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return say(is_a_link);
    auto resolved = paths::canonical(*path);
    if (!resolved) return std::unexpected(resolved.error());
    auto root = need(*resolved, level);
    if (!root) return std::unexpected(root.error());
    return Target{std::move(*resolved), std::move(*root)};
}

Result<fs::path> Desk::need(const fs::path& path, Level level) const {
    auto covered = cover(path);
    if (!covered) return std::unexpected(covered.error());
    if (covered->level < level)
        return say(leaf(covered->root) + " is set to " + std::string(display_name(covered->level)) +
                   " for that folder. This needs " + std::string(display_name(level)) + ".");
    return std::move(covered->root);
}

Result<Covered> Desk::cover(const fs::path& path) const {
    if (!limits.level) return say(access_off);
    if (paths::is_system_folder(path)) return std::unexpected(Denied::system_folder());
    for (const auto& blocked : rules.never) {
        // A blocked folder that can't be resolved is still compared as written, so it doesn't drop
        // out of the rules.
        auto resolved = paths::canonical(blocked);
        if (paths::norm_starts_with(path, resolved ? *resolved : blocked)) return std::unexpected(Denied::blocked());
    }

    // Whether a grant opens the path is decided exactly: this file system tells `Work` from
    // `work`. Its level then gives way to any grant naming the same folder in other letters.
    std::optional<Covered> found;
    std::size_t depth = 0;
    std::vector<std::pair<fs::path, Level>> roots;
    for (const auto& grant : rules.folders) {
        auto root = paths::canonical(grant.root);
        if (!root) continue;
        // Kept even when the grant doesn't cover the path exactly, because case_blind_level needs
        // the grants that differ only in letter case.
        roots.emplace_back(*root, grant.level);
        if (!paths::exact_starts_with(path, *root)) continue;
        auto size = paths::components(*root).size();
        // The deepest grant wins and the earlier one on a tie: /home/u/Work has four components,
        // counting "/", and beats /home/u with three.
        if (found && size <= depth) continue;
        found = Covered{std::move(*root), grant.level};
        depth = size;
    }
    // Reached only when no folder grant covers the path, so a grant's own level stands even where
    // the whole computer is open.
    if (!found && whole_allowed(*this)) {
        for (auto& root : whole_roots()) {
            if (!paths::exact_starts_with(path, root)) continue;
            auto size = paths::components(root).size();
            // Unlike the grants above, a later root of equal depth replaces the earlier one.
            if (found && size < depth) continue;
            found = Covered{std::move(root), *rules.whole};
            depth = size;
        }
    }
    if (!found) return say(not_opened);

    auto parts = paths::components(path);
    // Starts below the root, so the root's own name is not tested: under /home/u/Work, depth 4,
    // the path /home/u/Work/a/b.txt has "a" and "b.txt" checked.
    for (std::size_t i = depth; i < parts.size(); ++i)
        if (secrets::by_name(util::lossy_utf8(parts[i]))) return say(sentences::holds_secrets);
    found->level = lower(*limits.level, case_blind_level(path, found->root, found->level, roots));
    return std::move(*found);
}

std::vector<fs::path> whole_roots() {
    std::vector<fs::path> roots;
    if (auto home = util::home_folder())
        if (auto resolved = paths::canonical(*home)) roots.push_back(std::move(*resolved));
    // Added as written, without resolving it or checking that it exists.
    roots.emplace_back("/Users/Shared");
    add_mounted("/Volumes", roots);
    if (auto user = util::user_name()) {
        add_mounted(fs::path("/media") / *user, roots);
        add_mounted(fs::path("/run/media") / *user, roots);
    }
    add_mounted("/mnt", roots);
    return roots;
}

std::vector<fs::path> Desk::open_roots() const {
    std::vector<fs::path> candidates;
    for (const auto& grant : rules.folders)
        if (auto root = paths::canonical(grant.root)) candidates.push_back(std::move(*root));
    if (whole_allowed(*this)) {
        for (auto& root : whole_roots()) candidates.push_back(std::move(root));
        for (const auto& cloud : paths::cloud_folders())
            if (auto root = paths::canonical(cloud)) candidates.push_back(std::move(*root));
    }
    std::vector<fs::path> open;
    // A candidate is listed only if it passes every rule itself; a cloud folder, for one, must
    // still lie under a grant or a whole-computer root.
    for (auto& root : candidates)
        if (need(root, Level::look)) open.push_back(std::move(root));
    return open;
}

// Blank text counts as everywhere, and the word must be in lower case.
bool everywhere(std::string_view text) {
    auto trimmed = util::trim_white(text);
    return trimmed.empty() || trimmed == "/" || trimmed == "\\" || trimmed == "everywhere";
}

}  // namespace tc_agent::desk
