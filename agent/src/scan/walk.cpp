#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "tc_agent/paths/paths.hpp"
#include "tc_agent/scan/scan.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::scan {

namespace {

namespace fs = std::filesystem;

// Folders of programs, systems and archives' leftovers: nothing a company sets up from.
constexpr std::array<std::string_view, 10> skipped_folders = {
    "appdata", "library", "windows", "__macosx", "node_modules", "$recycle.bin",
    "applications", "program files", "program files (x86)", "system volume information",
};

// Open folders kept for opening their subfolders relative to them. Past this many, a
// subfolder is opened from the walk's root instead, so a wide and deep tree cannot use up
// the process's descriptors.
constexpr long max_kept_folders = 256;

using Dir = std::shared_ptr<DIR>;

// A folder waiting to be listed, with what identifies it: it is opened without following
// links, and it must still be the folder that was seen when its parent was listed.
struct Pending {
    Dir parent;            // empty when it is opened from the root
    std::string name;      // raw name in the parent
    std::string raw_rel;   // raw path below the root
    std::string rel;       // the same, made valid UTF-8
    fs::path full;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Only what the walk needs of each entry: a folder can hold a great many.
struct Entry {
    std::string name;
    mode_t mode;
    std::uint64_t size;
    dev_t dev;
    ino_t ino;
};

bool skipped_folder(std::string_view name, const fs::path& full) {
    if (name.starts_with('.')) return true;
    const std::string lower = util::ascii_lower(name);
    if (std::find(skipped_folders.begin(), skipped_folders.end(), lower) != skipped_folders.end()) return true;
    return paths::is_system_folder(full);
}

// Through no link, and piece by piece when the path is longer than one call takes.
int open_below_root(int root, const std::string& raw_rel) {
    auto opened = util::open_beneath(root, raw_rel, O_RDONLY | O_DIRECTORY);
    return opened ? opened->fd.release() : -1;
}

std::optional<Dir> open_folder(int root, const Pending& pending, long& kept) {
    int fd = pending.parent ? ::openat(dirfd(pending.parent.get()), pending.name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                            : open_below_root(root, pending.raw_rel);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != pending.dev || st.st_ino != pending.ino) {
        ::close(fd);
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    ++kept;
    return Dir(dir, [&kept](DIR* d) {
        --kept;
        closedir(d);
    });
}

// The folder's entries in byte order of their names, with metadata read without following
// links; entries that cannot be read are left out.
std::vector<Entry> entries_of(DIR* dir) {
    std::vector<Entry> entries;
    const int fd = dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({std::string(name), st.st_mode, static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

Result<Listing> walk(const policy::ResolvedPolicy& policy) {
    if (policy.folders.empty()) return std::unexpected(paths::Denied::not_shared());
    auto checked = paths::check(policy, policy.folders.front().path, false);
    if (!checked) return std::unexpected(checked.error());
    if (auto same = paths::reopen_matches(checked->path); !same) return std::unexpected(same.error());

    Listing listing;
    const fs::path& top = checked->path;
    listing.path = util::lossy_utf8(top.native());
    listing.name = top.has_filename() ? util::lossy_utf8(top.filename().native()) : listing.path;

    auto opened_root = util::open_exact(top.native(), O_RDONLY | O_DIRECTORY);
    if (!opened_root) return listing;
    int root = opened_root->fd.release();
    struct stat root_st {};
    if (::fstat(root, &root_st) != 0) {
        ::close(root);
        return listing;
    }
    long kept = 0;
    {
        std::vector<Pending> stack;
        stack.push_back({nullptr, ".", ".", "", top, root_st.st_dev, root_st.st_ino});
        while (!stack.empty()) {
            Pending folder = std::move(stack.back());
            stack.pop_back();
            auto dir = open_folder(root, folder, kept);
            folder.parent.reset();
            if (!dir) continue;

            std::vector<Pending> below;
            for (Entry& entry : entries_of(dir->get())) {
                const std::string name = util::lossy_utf8(entry.name);
                const std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
                if (S_ISDIR(entry.mode)) {
                    fs::path full = folder.full / entry.name;
                    if (skipped_folder(entry.name, full)) continue;
                    std::string raw_rel = folder.raw_rel == "." ? entry.name : folder.raw_rel + "/" + entry.name;
                    below.push_back({nullptr, std::move(entry.name), std::move(raw_rel), rel, std::move(full),
                                     entry.dev, entry.ino});
                    continue;
                }
                if (!S_ISREG(entry.mode) || entry.name.starts_with('.')) continue;
                if (listing.files.size() == max_listed_files) {
                    listing.truncated = true;
                    stack.clear();
                    below.clear();
                    break;
                }
                listing.files.emplace_back(rel, entry.size);
            }
            if (listing.truncated) break;
            // Subfolders are opened relative to this folder while descriptors allow.
            const bool keep = kept <= max_kept_folders && !below.empty();
            for (auto it = below.rbegin(); it != below.rend(); ++it) {
                if (keep) it->parent = *dir;
                stack.push_back(std::move(*it));
            }
        }
    }
    ::close(root);
    return listing;
}

}  // namespace tc_agent::scan
