/*
 * Names, sweeps, removes and syncs the folders in which an update is prepared beside the install
 * folder. staging_name puts the process id into each name, and sweep_staging reads it back through
 * staging_pid to find folders whose process has ended. Removal and syncing walk the tree through
 * open descriptors and do not follow links, so they work on the entries of that tree. names_in
 * serves all these walks and reads a folder's list to its end before the caller changes anything
 * in it.
 */
#include "tallowcreek_desktop_lib/updates/staging.hpp"

#include "tc_agent/util/fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

namespace tallowcreek_desktop_lib::updates {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The names in an open folder, read through a descriptor of its own.
std::expected<std::vector<std::string>, int> names_in(int folder) {
    int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    tc_agent::util::Dir dir(fdopendir(copy));
    if (!dir) {
        int error = errno;
        // fdopendir owns the descriptor only when it succeeds, so here it is closed by hand, with
        // errno saved first because close may change it.
        close(copy);
        return std::unexpected(error);
    }
    // A duplicated descriptor shares its read position with the caller's, so without this a second
    // listing of the same folder could come back empty.
    rewinddir(dir.get());
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// The pid in a staging name of this install folder, if it is one.
std::optional<pid_t> staging_pid(std::string_view name, std::string_view install_name) {
    // For install name "app", ".app.1234-0.new" gives 1234. ".app.beta.12-0.new" belongs to an
    // install named "app.beta" and gives nothing, because "beta.12" is no number.
    std::string prefix = "." + std::string(install_name) + ".";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    // Earlier versions set the old folder aside under ".old".
    if (!name.ends_with(".new") && !name.ends_with(".old")) return std::nullopt;
    name.remove_suffix(4);
    auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    // The digits must reach right up to the dash. Zero is refused because kill would take it as
    // the caller's own process group, not as one process.
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    unsigned counter = 0;
    auto [rest, bad] = std::from_chars(name.data() + dash + 1, name.data() + name.size(), counter);
    if (bad != std::errc() || rest != name.data() + name.size()) return std::nullopt;
    return pid;
}

// Signal 0 sends nothing and only tests for the process. EPERM means it exists under another user,
// so only ESRCH counts as gone.
bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

std::expected<void, std::string> remove_inside(int folder, dev_t device) {
    auto names = names_in(folder);
    if (!names) return std::unexpected("could not list a folder (" + errno_text(names.error()) + ")");
    for (const auto& name : *names) {
        struct stat entry {};
        if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing is already what removal wants, so ENOENT is
            // no error here or at the unlinks below.
            if (errno == ENOENT) continue;
            return std::unexpected("could not look at " + name + " (" + errno_text(errno) + ")");
        }
        // Links land here as well, because fstatat did not follow them; the link goes and its
        // target stays.
        if (!S_ISDIR(entry.st_mode)) {
            if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
                return std::unexpected("could not remove " + name + " (" + errno_text(errno) + ")");
            continue;
        }
        // A mounted file system inside the tree stops the removal before anything in it is
        // touched.
        if (entry.st_dev != device) return std::unexpected(name + " is another file system");
        auto inner = tc_agent::util::open_nofollow_at(folder, name, O_RDONLY | O_DIRECTORY);
        if (!inner) return std::unexpected("could not open " + name + " (" + inner.error().message() + ")");
        // A folder unpacked without write permission for its owner is still ours to empty.
        if ((inner->st.st_mode & S_IRWXU) != S_IRWXU) fchmod(inner->fd.get(), inner->st.st_mode | S_IRWXU);
        if (auto emptied = remove_inside(inner->fd.get(), device); !emptied) return emptied;
        if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return std::unexpected("could not remove " + name + " (" + errno_text(errno) + ")");
    }
    return {};
}

}  // namespace

std::string staging_name(std::string_view install_name) {
    static std::atomic<unsigned> counter{0};
    // The process id keeps running processes apart and the counter keeps calls within one process
    // apart. staging_pid must go on accepting this shape, or leftovers are no longer swept.
    return "." + std::string(install_name) + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".new";
}

void sweep_staging(int parent, std::string_view install_name) {
    auto names = names_in(parent);
    if (!names) return;
    for (const auto& name : *names) {
        auto pid = staging_pid(name, install_name);
        // A process id that has been given to a new process keeps its old folder until a later
        // sweep.
        if (!pid || !process_gone(*pid)) continue;
        struct stat entry {};
        // The name alone does not make an entry ours: it must also be a real folder owned by this
        // user.
        if (fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode) ||
            entry.st_uid != geteuid())
            continue;
        (void)remove_tree_at(parent, name);
    }
}

std::expected<void, std::string> remove_tree_at(int parent, const std::string& name) {
    // The parent's device is needed to notice that the named folder is itself a mount point;
    // remove_inside then holds everything below to the same device.
    struct stat above {};
    if (fstat(parent, &above) != 0) return std::unexpected("could not look at the folder above " + name);
    auto folder = tc_agent::util::open_nofollow_at(parent, name, O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected("could not open " + name + " (" + folder.error().message() + ")");
    if (folder->st.st_dev != above.st_dev) return std::unexpected(name + " is another file system");
    if ((folder->st.st_mode & S_IRWXU) != S_IRWXU) fchmod(folder->fd.get(), folder->st.st_mode | S_IRWXU);
    if (auto emptied = remove_inside(folder->fd.get(), folder->st.st_dev); !emptied) return emptied;
    // Unlike inside the tree, a top folder that is already gone is reported as an error.
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected("could not remove " + name + " (" + errno_text(errno) + ")");
    return {};
}

std::expected<void, std::string> sync_tree(int folder) {
    auto names = names_in(folder);
    if (!names) return std::unexpected("could not list a folder (" + errno_text(names.error()) + ")");
    for (const auto& name : *names) {
        auto entry = tc_agent::util::open_nofollow_at(folder, name, O_RDONLY);
        if (!entry) {
            // A link is written with its folder.
            if (entry.error() == std::errc::too_many_symbolic_link_levels) continue;
            return std::unexpected("could not open " + name + " (" + entry.error().message() + ")");
        }
        if (S_ISDIR(entry->st.st_mode)) {
            if (auto synced = sync_tree(entry->fd.get()); !synced) return synced;
        } else if (S_ISREG(entry->st.st_mode) && fsync(entry->fd.get()) != 0) {
            return std::unexpected("could not write " + name + " to disk (" + errno_text(errno) + ")");
        }
    }
    // Comes after the contents, so the files' data is on disk before the folder that names them.
    // The top folder's own name lies in its parent, which is not synced here.
    if (fsync(folder) != 0) return std::unexpected("could not write a folder to disk (" + errno_text(errno) + ")");
    return {};
}

}  // namespace tallowcreek_desktop_lib::updates
