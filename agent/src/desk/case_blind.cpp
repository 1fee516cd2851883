#include "desk/case_blind.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/fd.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;

namespace {

struct Identity {
    dev_t dev;
    ino_t ino;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The folders of the path from "/" down, one per component, as far as they exist; each is
// opened below the one before without following a link.
std::vector<Identity> identities(const fs::path& path) {
    std::vector<Identity> out;
    util::Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0) return out;
    out.push_back({st.st_dev, st.st_ino});
    for (const auto& name : paths::components(path)) {
        if (name == "/") continue;
        util::Fd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next || ::fstat(next.get(), &st) != 0) break;
        out.push_back({st.st_dev, st.st_ino});
        at = std::move(next);
    }
    return out;
}

std::optional<Identity> identity_of(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

}  // namespace

Level case_blind_level(const fs::path& path, const fs::path& opener, Level level,
                       const std::vector<std::pair<fs::path, Level>>& grants) {
    const std::size_t opener_depth = paths::components(opener).size();
    std::optional<std::vector<Identity>> walked;
    for (const auto& [root, grant_level] : grants) {
        // The same folder granted twice counts once, the earlier grant; a shallower grant
        // gives way to the deeper one that opens the path.
        if (grant_level >= level || paths::same_path(root, opener)) continue;
        const std::size_t depth = paths::components(root).size();
        if (depth < opener_depth || !paths::norm_starts_with(path, root)) continue;
        if (!walked) walked = identities(path);
        auto own = identity_of(root);
        if (own && walked->size() >= depth && (*walked)[depth - 1] != *own) continue;
        level = grant_level;
    }
    return level;
}

}  // namespace tc_agent::desk
