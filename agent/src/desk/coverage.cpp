#include "tc_agent/desk/coverage.hpp"

#include <algorithm>
#include <string_view>

#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/home.hpp"
#include "tc_agent/util/utf8.hpp"
#include "desk/case_blind.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;

namespace {

// True when a name after the first `skip` components of the path looks like a file of
// passwords or keys; walks the text without splitting it, since this runs for every entry.
bool secret_below(std::string_view text, std::size_t skip) {
    std::size_t seen = 0;
    std::size_t at = 0;
    if (!text.empty() && text.front() == '/') {
        seen = 1;
        at = 1;
    }
    while (at < text.size()) {
        auto end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        auto name = text.substr(at, end - at);
        at = end + 1;
        if (name.empty() || (name == "." && seen > 0)) continue;
        if (seen++ < skip) continue;
        if (secrets::by_name(util::lossy_utf8(name))) return true;
    }
    return false;
}

// Deeper than this, no path is a system folder for its depth alone: the fixed system folders
// have at most two components.
constexpr std::size_t system_depth = 2;

}  // namespace

Coverage::Coverage(const Desk& desk) : desk_(desk) {
    auto decided = [this](std::size_t depth) {
        if (decided_at_.size() <= depth) decided_at_.resize(depth + 1);
        decided_at_[depth] = true;
    };
    for (const auto& blocked : desk.rules.never) {
        auto resolved = paths::canonical(blocked);
        never_.push_back(resolved ? std::move(*resolved) : blocked);
        decided(paths::components(never_.back()).size());
    }
    for (const auto& grant : desk.rules.folders)
        if (auto root = paths::canonical(grant.root)) {
            auto depth = paths::components(*root).size();
            grants_.push_back({std::move(*root), grant.level, depth});
            decided(depth);
        }
    if (desk.limits.whole && desk.rules.whole)
        for (auto& root : whole_roots()) {
            auto depth = paths::components(root).size();
            whole_.push_back({std::move(root), *desk.rules.whole, depth});
            decided(depth);
        }
    if (auto home = util::home_folder()) {
        home_depth_ = paths::components(*home).size();
        if (auto resolved = paths::canonical(*home))
            home_depth_ = std::max(home_depth_, paths::components(*resolved).size());
    }
}

// Every system-folder rule looks at the path's first few components (the fixed folders, the
// homes, their parents and the home's own entries) or at a hidden or "$" name anywhere. Below
// a folder that is no system folder and lies deeper than all of those, an entry whose name is
// neither hidden nor "$" cannot be one either.
void Coverage::remember(const fs::path& folder) const {
    folder_ = folder;
    folder_depth_ = paths::components(folder).size();
    folder_plain_ = folder_depth_ > system_depth && folder_depth_ > home_depth_ && !paths::is_system_folder(folder);
    folder_open_ = folder_plain_ && covering(folder, true) != nullptr;
}

const Coverage::Root* Coverage::covering(const fs::path& path, bool system_checked) const {
    if (!desk_.limits.level || (!system_checked && paths::is_system_folder(path))) return nullptr;
    for (const auto& blocked : never_)
        if (paths::norm_starts_with(path, blocked)) return nullptr;

    // The deepest grant wins and the earlier one on a tie; among whole-computer roots the
    // later one on a tie, as Desk::cover decides.
    const Root* found = nullptr;
    for (const auto& grant : grants_)
        if ((!found || grant.depth > found->depth) && paths::exact_starts_with(path, grant.path)) found = &grant;
    if (!found)
        for (const auto& root : whole_)
            if ((!found || root.depth >= found->depth) && paths::exact_starts_with(path, root.path)) found = &root;
    if (!found || secret_below(path.native(), found->depth)) return nullptr;
    return found;
}

bool Coverage::open(const fs::path& path) const { return covering(path, false) != nullptr; }

// An entry decides nothing new unless a blocked folder or a root lies at its own depth, or
// its name is hidden, "$" or one of passwords or keys: it shares its folder's root, and its
// folder's verdict on blocked folders and names on the way.
bool Coverage::open_in(const fs::path& folder, std::string_view name) const {
    if (folder_.native() != folder.native()) remember(folder);
    bool decided_here = folder_depth_ + 1 < decided_at_.size() && decided_at_[folder_depth_ + 1];
    if (!folder_plain_ || decided_here || name.empty() || name.front() == '.' || name.front() == '$')
        return covering(folder / name, false) != nullptr;
    return folder_open_ && !secrets::by_name(util::lossy_utf8(name));
}

Result<Covered> Coverage::cover(const fs::path& path) const {
    const Root* found = covering(path, false);
    if (!found) return desk_.cover(path);
    std::vector<std::pair<fs::path, Level>> roots;
    for (const auto& grant : grants_) roots.emplace_back(grant.path, grant.level);
    return Covered{found->path, lower(*desk_.limits.level, case_blind_level(path, found->path, found->level, roots))};
}

}  // namespace tc_agent::desk
