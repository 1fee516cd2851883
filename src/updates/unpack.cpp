/*
 * Unpacks a gzipped tar archive into an open folder and refuses entries whose names or link
 * targets would lead outside it. Unpacker handles one entry at a time: the name is split and
 * checked, compared with the tree of what was unpacked so far, and only then written to disk. That
 * tree is the shared state, so each new file, folder or link must be recorded in it, or later
 * checks on links and parents go wrong. Archive order matters as well, since a hard link must come
 * after its target. At the end content_root names the single top folder, or gives an empty string
 * for the unpack folder itself.
 */
#include "tallowcreek_desktop_lib/updates/unpack.hpp"

#include "tc_agent/util/fd.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tallowcreek_desktop_lib::updates {
namespace {

using tc_agent::util::Fd;
using Parts = std::vector<std::string>;

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

enum class Kind { folder, file, link };
struct Item {
    Kind kind;
    // Stays empty for files and folders.
    std::string target;  // a link's text
};
// What was unpacked so far, by its path inside the unpack folder ("a/b").
using Tree = std::unordered_map<std::string, Item>;

// Bounds how deeply links may lead through other links, so that links pointing at each other end
// in a refusal rather than endless recursion.
constexpr int link_hops = 40;
constexpr mode_t owner_file = S_IRUSR | S_IWUSR;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

std::string joined(const Parts& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
    return out;
}
std::string joined(const Parts& parts) { return joined(parts, parts.size()); }

Parts split(std::string_view text) {
    Parts parts;
    while (!text.empty()) {
        auto slash = text.find('/');
        auto part = text.substr(0, slash);
        // Empty parts and "." are dropped, so "./a//b/" and "a/b" become the same tree key and
        // cannot pass as two entries.
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return parts;
}

// The components of a name inside the archive, refusing what could leave the folder.
std::expected<Parts, std::string> inside_parts(std::string_view name) {
    if (name.empty()) return std::unexpected("The update archive holds an entry without a name.");
    if (name.front() == '/') return std::unexpected("The update archive holds an absolute path: " + std::string(name));
    auto parts = split(name);
    for (const auto& part : parts) {
        if (part == "..") return std::unexpected("The update archive holds a path that leaves its folder: " + std::string(name));
    }
    // Counts the parts left after splitting, so "./" and doubled slashes do not use up depth.
    if (parts.size() > depth_limit) return std::unexpected("The update archive holds a path too deep: " + std::string(name));
    return parts;
}

// Where a link's text leads from the folder `at`, followed one component at a time through
// what was unpacked, links included. Nothing when it leaves the unpack folder, loops, or
// passes through a name that is not an unpacked folder (a later entry could make that name
// a link and change where this one leads).
std::optional<Parts> follow(const Tree& tree, Parts at, std::string_view target, int hops) {
    // `at` holds a path with its links already resolved, so dropping its last part for ".." gives
    // the real parent. For a link in folder "a", "../c" goes from {"a"} to {} to {"c"} and is
    // accepted; "../../c" meets the second ".." with `at` empty and is refused.
    if (target.empty() || target.front() == '/' || hops > link_hops) return std::nullopt;
    auto parts = split(target);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (parts[i] == "..") {
            if (at.empty()) return std::nullopt;
            at.pop_back();
            continue;
        }
        at.push_back(parts[i]);
        auto found = tree.find(joined(at));
        if (found == tree.end()) {
            // Only the last component may be unknown, so a link may come before the entry it
            // points to.
            if (!last) return std::nullopt;
            continue;
        }
        if (found->second.kind == Kind::link) {
            // A link's text is read from the folder that holds the link, so the link's own name is
            // taken off first.
            at.pop_back();
            auto next = follow(tree, std::move(at), found->second.target, hops + 1);
            if (!next) return std::nullopt;
            at = std::move(*next);
            // The link may have ended at a name not unpacked yet, which is fine as an end but not
            // as a folder to pass through. An empty path is the unpack folder itself, which has no
            // entry in the tree.
            if (!last && !at.empty()) {
                auto reached = tree.find(joined(at));
                if (reached == tree.end() || reached->second.kind != Kind::folder) return std::nullopt;
            }
        } else if (found->second.kind == Kind::file && !last) {
            return std::nullopt;
        }
    }
    return at;
}

std::expected<void, std::string> copy_data(archive* reader, int file, const std::string& name, std::uint64_t& total) {
    char buffer[65536];
    for (;;) {
        la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
        if (got == 0) return {};
        if (got < 0) return std::unexpected("The update archive is damaged: " + archive_text(reader));
        // total runs over all files of the archive and is tested before the write, so a chunk that
        // passes the limit does not reach the disk. This counts real data, so it holds even where
        // an entry states no size.
        total += static_cast<std::uint64_t>(got);
        if (total > unpacked_limit) return std::unexpected(std::string("The update archive unpacks to more than 1 GiB."));
        // write may take only part of the buffer, so the loop goes on from where it stopped.
        for (la_ssize_t done = 0; done < got;) {
            ssize_t wrote = write(file, buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("Could not unpack " + name + ": " + errno_text(errno));
            }
            done += wrote;
        }
    }
}

class Unpacker {
public:
    Unpacker(archive* reader, int root) : reader_(reader), root_(root) {}

    std::expected<std::string, std::string> run(const InstallSteps& steps) {
        archive_entry* entry = nullptr;
        for (std::size_t count = 0;; ++count) {
            int status = archive_read_next_header(reader_, &entry);
            if (status == ARCHIVE_EOF) break;
            // Warnings from the library count as damage too, as anything but ARCHIVE_OK ends the
            // unpacking.
            if (status != ARCHIVE_OK) return std::unexpected(damaged());
            // Tested once a further header has been read, so an archive with exactly entry_limit
            // entries still passes. Skipped "./" entries count as well.
            if (count == entry_limit)
                return std::unexpected("The update archive holds more than " + std::to_string(entry_limit) + " entries.");
            const char* raw = archive_entry_pathname(entry);
            auto parts = inside_parts(raw ? raw : "");
            if (!parts) return std::unexpected(parts.error());
            if (parts->empty()) continue;  // "./" itself
            if (auto done = one(entry, *parts); !done) return std::unexpected(done.error());
            // An entry below a top name proves that name to be a folder: "app/bin/x" sets "app" to
            // true, while a lone "README" file sets false. tree_.at cannot throw, since one() has
            // just recorded the name.
            tops_.insert_or_assign(parts->front(), parts->size() > 1 || tree_.at(parts->front()).kind == Kind::folder);
            if (steps) steps("unpacked " + joined(*parts));
        }
        // Links can be judged against the whole tree only now that every entry is known.
        return content_root();
    }

private:
    std::string damaged() const { return "The update archive is damaged: " + archive_text(reader_); }

    // The folder of `parts`' last component, opened through unpacked folders only; missing
    // folders are made, as archives need not list them.
    std::expected<Fd, std::string> parent_of(const Parts& parts, bool make) {
        // A duplicate, so that replacing `current` on the way down does not close the caller's
        // root.
        Fd current(fcntl(root_, F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string key = joined(parts, i + 1);
            auto found = tree_.find(key);
            const bool made = found == tree_.end();
            if (made) {
                // Hard link targets are looked up without making folders, as a link to something
                // absent must not leave new folders behind.
                if (!make) return std::unexpected(joined(parts) + ": " + key + " is not in the archive");
                if (mkdirat(current.get(), parts[i].c_str(), 0700) != 0)
                    return std::unexpected(joined(parts) + ": " + errno_text(errno));
                tree_.emplace(key, Item{Kind::folder, {}});
            } else if (found->second.kind != Kind::folder) {
                return std::unexpected(joined(parts) + ": " + key + " is not a folder");
            }
            // The tree already says this is a folder; opening without following links makes the
            // disk confirm it.
            auto next = tc_agent::util::open_nofollow_at(current.get(), parts[i], O_RDONLY | O_DIRECTORY);
            if (!next) return std::unexpected(joined(parts) + ": " + next.error().message());
            // A folder the archive does not list gets the modes an unpacked folder usually has.
            if (made && fchmod(next->fd.get(), 0755) != 0)
                return std::unexpected(joined(parts) + ": " + errno_text(errno));
            current = std::move(next->fd);
        }
        return current;
    }

    std::expected<void, std::string> one(archive_entry* entry, const Parts& parts) {
        const std::string name = joined(parts);
        const std::string& leaf = parts.back();
        const auto type = archive_entry_filetype(entry);
        const char* hard = archive_entry_hardlink(entry);
        // A hard link is recognized by its target, whatever file type the entry states. Devices,
        // pipes and sockets are refused here.
        if (!hard && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return std::unexpected("The update archive holds a special file: " + name);
        auto existing = tree_.find(name);
        // Kept as a bool because parent_of may add to the tree below, which can invalidate the
        // iterator. A folder may be listed again, for example after parent_of made it for an
        // earlier entry, and then receives its listed modes.
        const bool folder_again = existing != tree_.end();
        if (folder_again && !(type == AE_IFDIR && existing->second.kind == Kind::folder))
            return std::unexpected("The update archive holds " + name + " twice.");
        // Refuses early by the stated size, before the file is created; copy_data still counts
        // what really arrives.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            total_ + static_cast<std::uint64_t>(archive_entry_size(entry)) > unpacked_limit)
            return std::unexpected(std::string("The update archive unpacks to more than 1 GiB."));

        // The folder the entry lies in, from which a symbolic link's text is read. A hard link's
        // target is instead a path from the top of the archive.
        Parts at(parts.begin(), parts.end() - 1);
        if (type == AE_IFLNK && !hard) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !follow(tree_, at, target, 0))
                return std::unexpected("The update archive holds a link that leaves its folder: " + name);
        }
        std::optional<Parts> hard_target;
        if (hard) {
            auto target = inside_parts(hard);
            if (!target) return std::unexpected(target.error());
            auto found = tree_.find(joined(*target));
            // Only files already unpacked may be targets, so a hard link cannot reach a symbolic
            // link, a folder or a file that was on disk before.
            if (target->empty() || found == tree_.end() || found->second.kind != Kind::file)
                return std::unexpected("The update archive holds a hard link to what it does not hold: " + name);
            hard_target = std::move(*target);
        }

        auto parent = parent_of(parts, true);
        if (!parent) return std::unexpected("Could not unpack " + parent.error());
        // Drops write permission for group and others as well as the setuid, setgid and sticky
        // bits: 04777 becomes 0755. The owner's own access is added back further down, so a file
        // with 0444 ends as 0644 and a folder with 0555 as 0755.
        const mode_t perm = archive_entry_perm(entry) & 0755;
        if (hard_target) {
            auto from = parent_of(*hard_target, false);
            if (!from) return std::unexpected("Could not unpack " + from.error());
            if (linkat(from->get(), hard_target->back().c_str(), parent->get(), leaf.c_str(), 0) != 0)
                return std::unexpected("Could not unpack " + name + ": " + errno_text(errno));
            tree_.emplace(name, Item{Kind::file, {}});
            return {};
        }
        if (type == AE_IFLNK) {
            // Not null here, because the check through follow has already refused a missing
            // target.
            const char* target = archive_entry_symlink(entry);
            if (symlinkat(target, parent->get(), leaf.c_str()) != 0)
                return std::unexpected("Could not unpack " + name + ": " + errno_text(errno));
            tree_.emplace(name, Item{Kind::link, target});
            return {};
        }
        if (type == AE_IFDIR) {
            if (!folder_again && mkdirat(parent->get(), leaf.c_str(), 0700) != 0)
                return std::unexpected("Could not unpack " + name + ": " + errno_text(errno));
            // Does nothing when the folder is already in the tree.
            tree_.emplace(name, Item{Kind::folder, {}});
            auto folder = tc_agent::util::open_nofollow_at(parent->get(), leaf, O_RDONLY | O_DIRECTORY);
            // The modes are set through the descriptor after creation because mkdirat's mode is
            // cut by the umask. Owner access is always kept, or later entries could not be placed
            // inside.
            if (!folder || fchmod(folder->fd.get(), perm | S_IRWXU) != 0)
                return std::unexpected("Could not unpack " + name + ": could not set its permissions");
            return {};
        }
        // O_EXCL makes an existing name on disk an error even if the tree does not know it, so
        // nothing is overwritten and leftovers in the unpack folder can make the run fail.
        Fd file(openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_file));
        if (!file) return std::unexpected("Could not unpack " + name + ": " + errno_text(errno));
        tree_.emplace(name, Item{Kind::file, {}});
        if (auto copied = copy_data(reader_, file.get(), name, total_); !copied) return copied;
        // Comes after the data, so the file is private to its owner until it is complete.
        if (fchmod(file.get(), perm | owner_file) != 0)
            return std::unexpected("Could not unpack " + name + ": could not set its permissions");
        return {};
    }

    // The archive's one top folder when everything lies in it, else the unpack folder itself.
    // A link in that folder must stay inside it, or it would lead out of the install folder.
    std::expected<std::string, std::string> content_root() const {
        // With several top names, or a single one that is no folder, the unpack folder itself is
        // the content.
        if (tops_.size() != 1 || !tops_.begin()->second) return std::string();
        const std::string& top = tops_.begin()->first;
        for (const auto& [name, item] : tree_) {
            if (item.kind != Kind::link) continue;
            Parts at = split(name);
            at.pop_back();
            // Follows each link again, now against the complete tree. With the single top "app", a
            // link "app/x" to "../data" stays in the unpack folder but ends at {"data"}, so it is
            // refused; one that ends at the unpack folder itself gives an empty path and is
            // refused too.
            auto end = follow(tree_, at, item.target, 0);
            if (!end || end->empty() || end->front() != top)
                return std::unexpected("The update archive holds a link that leaves its folder: " + name);
        }
        return top;
    }

    // reader_ and root_ are borrowed: the caller opens them, keeps them valid during run and
    // closes them afterwards.
    archive* reader_;
    int root_;
    Tree tree_;
    std::unordered_map<std::string, bool> tops_;  // each top name: whether it is a folder
    // Bytes of file data unpacked so far, over all entries; hard links add nothing.
    std::uint64_t total_ = 0;
};

std::unique_ptr<archive, ReadFree> gzip_tar_reader() {
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    if (!reader) return reader;
    // Only gzip and tar are switched on, so the library does not try its other archive formats on
    // the input.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    return reader;
}

}  // namespace

std::expected<std::string, std::string> unpack_archive(int archive_file, int into, const InstallSteps& steps) {
    auto reader = gzip_tar_reader();
    if (!reader) return std::unexpected(std::string("The archive library could not start."));
    if (archive_read_open_fd(reader.get(), archive_file, 65536) != ARCHIVE_OK)
        return std::unexpected("The update archive cannot be read: " + archive_text(reader.get()));
    // On an error, what was unpacked until then stays in the folder; removing it is left to the
    // caller, who also still owns both descriptors.
    return Unpacker(reader.get(), into).run(steps);
}

std::expected<std::string, std::string> extract_archive(std::string_view bytes, const std::filesystem::path& into,
                                                        const InstallSteps& steps) {
    auto reader = gzip_tar_reader();
    if (!reader) return std::unexpected(std::string("The archive library could not start."));
    Fd folder(open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected("Could not open " + into.string() + " (" + errno_text(errno) + ")");
    // The library reads straight from these bytes without copying them, so they must outlive the
    // run.
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected("The update archive cannot be read: " + archive_text(reader.get()));
    return Unpacker(reader.get(), folder.get()).run(steps);
}

}  // namespace tallowcreek_desktop_lib::updates
