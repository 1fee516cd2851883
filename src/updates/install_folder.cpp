/*
 * Decides whether a given path is an install folder this program may replace, and holds on to it
 * if so. OwnFolder::open cleans the path, opens the parent and then the folder through the
 * parent's descriptor, and runs its checks on those descriptors rather than on the path again. The
 * marker that marker_text produces is what holds_our_marker looks for. The device and inode kept
 * from opening let still_in_place tell later whether the name still leads to the same folder.
 */
#include "tallowcreek_desktop_lib/updates/install_folder.hpp"

#include "config/identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <vector>

namespace tallowcreek_desktop_lib::updates {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t marker_limit = 4096;

std::string reason(const fs::path& folder, std::string_view why) { return folder.string() + " " + std::string(why); }

bool in_groups(gid_t group) {
    if (group == getegid()) return true;
    // The first call only asks for the number of groups. If the second call fails, count becomes
    // -1, the loop does not run and the answer is false.
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
}

}  // namespace

std::string marker_text(std::string_view version) {
    return nlohmann::json{{"identifier", config::identifier}, {"version", version}}.dump() + "\n";
}

bool kept_by_package_manager(const fs::path& folder) {
    auto normal = folder.lexically_normal();
    auto starts_with = [&](const fs::path& prefix) {
        // Compares whole path components, so "/usr" matches "/usr/lib/app" but not "/usrdata/app".
        auto [end, ignored] = std::mismatch(prefix.begin(), prefix.end(), normal.begin(), normal.end());
        return end == prefix.end();
    };
    return starts_with("/usr") && !starts_with("/usr/local");
}

bool holds_our_marker(int folder) {
    auto marker = tc_agent::util::open_nofollow_at(folder, std::string(marker_name), O_RDONLY);
    // Refuses by size before reading, so an oversized file is never parsed.
    if (!marker || !S_ISREG(marker->st.st_mode) || marker->st.st_size > static_cast<off_t>(marker_limit)) return false;
    auto text = tc_agent::util::read_all(marker->fd.get(), marker_limit);
    if (!text) return false;
    // With exceptions turned off, broken JSON gives a discarded value, which is no object and so
    // fails the next check.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return false;
    auto identifier = json.find("identifier");
    return identifier != json.end() && identifier->is_string() && identifier->get<std::string>() == config::identifier;
}

bool may_write(int parent, const std::string& name, const struct stat& status) {
    // Exactly one class of mode bits counts, as in the kernel: an owner facing mode 0575 is
    // refused even though the group may write. This also stops root, whom faccessat alone would
    // let through.
    mode_t bit = status.st_uid == geteuid() ? S_IWUSR : in_groups(status.st_gid) ? S_IWGRP : S_IWOTH;
    if ((status.st_mode & bit) == 0) return false;
    return faccessat(parent, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

std::expected<OwnFolder, std::string> OwnFolder::open(const fs::path& given) {
    fs::path folder = given.lexically_normal();
    // "a/app/" normalizes with an empty last component, so its parent path "a/app" is the folder
    // meant. "/" stays without a name and is refused below.
    if (folder.filename().empty()) folder = folder.parent_path();
    const fs::path name = folder.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(reason(folder, "is no install folder."));
    if (kept_by_package_manager(folder.is_absolute() ? folder : fs::absolute(folder)))
        return std::unexpected(reason(folder, "is kept by the package manager."));

    OwnFolder own;
    own.name_ = name.string();
    fs::path parent_path = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    own.parent_ = tc_agent::util::Fd(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.parent_) return std::unexpected(reason(folder, "cannot be reached."));
    auto opened = tc_agent::util::open_nofollow_at(own.parent(), own.name_, O_RDONLY | O_DIRECTORY);
    if (!opened) {
        struct stat link {};
        if (fstatat(own.parent(), own.name_.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
            return std::unexpected(reason(folder, "is a link, not the folder itself."));
        return std::unexpected(reason(folder, "cannot be opened."));
    }
    own.folder_ = std::move(opened->fd);
    own.status_ = opened->st;
    if (!holds_our_marker(own.folder())) return std::unexpected(reason(folder, "holds no marker of this program."));

    // A device number that differs from the parent's means another file system is mounted here,
    // and a mount point cannot be renamed or removed through its parent.
    struct stat parent_status {};
    if (fstat(own.parent(), &parent_status) != 0 || parent_status.st_dev != own.status_.st_dev)
        return std::unexpected(reason(folder, "is a mount point."));
    // The parent must be writable too, since adding, renaming or removing names beside the folder
    // changes the parent.
    if (!may_write(own.parent(), own.name_, own.status_) || !may_write(own.parent(), ".", parent_status))
        return std::unexpected(reason(folder, "is not writable by this user."));
    return own;
}

bool OwnFolder::still_in_place() const {
    struct stat now {};
    // AT_SYMLINK_NOFOLLOW makes a link put in the folder's place fail, even one that leads to the
    // same folder.
    return fstatat(parent(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
           now.st_dev == status_.st_dev && now.st_ino == status_.st_ino;
}

}  // namespace tallowcreek_desktop_lib::updates
