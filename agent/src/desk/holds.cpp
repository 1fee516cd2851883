#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;

namespace {

constexpr const char* set_lower = "Part of that folder is set lower, so it can't be moved or deleted as a whole.";

constexpr int folder_flags = O_RDONLY | O_DIRECTORY;

// One folder on the way down: who it is, and the folders in it still to look at.
struct Frame {
    dev_t dev;
    ino_t ino;
    std::vector<std::string> pending;
};

// Reads the names of one open folder. True when one of them looks like passwords or keys;
// the folders in it (links never, node_modules never) go into `folders`.
bool list_finds_secret(int fd, std::vector<std::string>& folders) {
    int copy = ::dup(fd);
    if (copy < 0) return false;
    util::Dir dir(fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return false;
    }
    while (const dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (secrets::by_name(util::lossy_utf8(name))) return true;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder && name != "node_modules") folders.emplace_back(name);
    }
    return false;
}

}  // namespace

Result<void> Desk::holds_shut(const fs::path& path, Level level) const {
    auto inside = [&](const fs::path& stored) {
        auto resolved = paths::canonical(stored);
        return resolved && !paths::same_path(*resolved, path) && paths::norm_starts_with(*resolved, path);
    };
    for (const auto& blocked : rules.never)
        if (inside(blocked)) return say(set_lower);
    for (const auto& grant : rules.folders)
        if (grant.level < level && inside(grant.root)) return say(set_lower);
    return {};
}

// Walks down holding one folder open at a time and climbs back through "..", so neither the
// depth of a tree nor the length of its paths can exhaust the stack, the descriptors or
// PATH_MAX. Each climb must land on the folder it came from; when the tree was moved under
// the walk it cannot tell what it missed, and says yes, so the caller refuses.
bool holds_secret(const fs::path& folder) {
    if (!paths::refuse_nul(folder)) return false;
    // Callers pass resolved paths: a link on the way was put there since the folder was
    // checked, and what lies behind it tells nothing of the folder, so the answer is yes.
    auto opened = util::open_exact(folder.native(), folder_flags);
    if (!opened)
        return opened.error() == std::errc::too_many_symbolic_link_levels ||
               opened.error() == std::errc::cross_device_link;
    util::Fd current = std::move(opened->fd);
    std::vector<Frame> frames;
    frames.push_back({opened->st.st_dev, opened->st.st_ino, {}});
    if (list_finds_secret(current.get(), frames.back().pending)) return true;

    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.pending.empty()) {
            frames.pop_back();
            if (frames.empty()) return false;
            auto up = util::open_nofollow_at(current.get(), "..", folder_flags);
            if (!up || up->st.st_dev != frames.back().dev || up->st.st_ino != frames.back().ino) return true;
            current = std::move(up->fd);
            continue;
        }
        std::string name = std::move(top.pending.back());
        top.pending.pop_back();
        auto down = util::open_nofollow_at(current.get(), name, folder_flags);
        if (!down) continue;
        current = std::move(down->fd);
        frames.push_back({down->st.st_dev, down->st.st_ino, {}});
        if (list_finds_secret(current.get(), frames.back().pending)) return true;
    }
    return false;
}

}  // namespace tc_agent::desk
