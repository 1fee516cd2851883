/*
 * Turns absolute paths into open descriptors and gives each failure back as a `Denied`. An
 * existing path is opened by `reach`; the two `Place` builders open the parent folder instead and
 * hand back its descriptor with the last name as text. Of the three, only `make_place` creates
 * folders.
 */
#include <fcntl.h>

#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/reach.hpp"

namespace tc_agent::paths {
namespace fs = std::filesystem;

namespace {

// The names of `path` below `top`, joined again with "/"; none when it is not below.
std::optional<std::string> below(const fs::path& path, const fs::path& top) {
    if (!exact_starts_with(path, top)) return std::nullopt;
    auto parts = components(path);
    std::string rel;
    for (std::size_t i = components(top).size(); i < parts.size(); ++i) {
        if (!rel.empty()) rel.push_back('/');
        rel += parts[i];
    }
    return rel;
}

}  // namespace

// A link on the way arrives as ELOOP and a ".." in the path as EXDEV; both are answered as not
// shared.
Denied unreachable(std::error_code error) {
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::cross_device_link)
        return Denied::not_shared();
    return desk::io(error);
}

Result<util::Opened> reach(const fs::path& path, int flags) {
    if (auto clean = refuse_nul(path); !clean) return std::unexpected(clean.error());
    auto opened = util::open_exact(path.native(), flags);
    if (!opened) return std::unexpected(unreachable(opened.error()));
    return std::move(*opened);
}

// The last name is not opened, so it need not exist, but its parent must.
Result<Place> reach_place(const fs::path& path) {
    auto parent = parent_of(path);
    auto name = last_name(path);
    if (!parent || !name) return std::unexpected(Denied::not_shared());
    auto folder = reach(*parent, O_PATH | O_DIRECTORY);
    if (!folder) return std::unexpected(folder.error());
    return Place{std::move(folder->fd), std::move(*name)};
}

Result<Place> make_place(const fs::path& root, const fs::path& path) {
    if (auto clean = refuse_nul(path); !clean) return std::unexpected(clean.error());
    auto parent = parent_of(path);
    auto name = last_name(path);
    if (!parent || !name) return std::unexpected(Denied::not_shared());
    // For root /a and path /a/b/c/f the parent is /a/b/c and this is "b/c".
    auto rel = below(*parent, root);
    if (!rel) return std::unexpected(Denied::not_shared());
    // The root is opened, not made: if it is missing the call fails, while missing folders below
    // it are created.
    auto top = reach(root, O_PATH | O_DIRECTORY);
    if (!top) return std::unexpected(top.error());
    auto folder = util::make_beneath(top->fd.get(), *rel);
    if (!folder) return std::unexpected(unreachable(folder.error()));
    return Place{std::move(*folder), std::move(*name)};
}

}  // namespace tc_agent::paths
