#include "tc_agent/desk/coverage.hpp"

#include <string_view>

#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/utf8.hpp"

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

}  // namespace

Coverage::Coverage(const Desk& desk) : desk_(desk) {
    for (const auto& blocked : desk.rules.never) {
        auto resolved = paths::canonical(blocked);
        never_.push_back(resolved ? std::move(*resolved) : blocked);
    }
    for (const auto& grant : desk.rules.folders)
        if (auto root = paths::canonical(grant.root)) {
            auto depth = paths::components(*root).size();
            grants_.push_back({std::move(*root), grant.level, depth});
        }
    if (desk.limits.whole && desk.rules.whole)
        for (auto& root : whole_roots()) {
            auto depth = paths::components(root).size();
            whole_.push_back({std::move(root), *desk.rules.whole, depth});
        }
}

const Coverage::Root* Coverage::covering(const fs::path& path) const {
    if (!desk_.limits.level || paths::is_system_folder(path)) return nullptr;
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

bool Coverage::open(const fs::path& path) const { return covering(path) != nullptr; }

Result<Covered> Coverage::cover(const fs::path& path) const {
    const Root* found = covering(path);
    if (!found) return desk_.cover(path);
    return Covered{found->path, lower(*desk_.limits.level, found->level)};
}

}  // namespace tc_agent::desk
