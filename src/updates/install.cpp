#include "tallowcreek_desktop_lib/updates/install.hpp"

#include "tallowcreek_desktop_lib/updates/install_folder.hpp"
#include "tallowcreek_desktop_lib/updates/staging.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace tallowcreek_desktop_lib::updates {
namespace fs = std::filesystem;
namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

using tc_agent::util::Fd;

std::string no_program(std::string_view executable) {
    return "The update archive does not hold the program " + std::string(executable) + ".";
}

// The path written as components, refusing what could leave the folder it is read in.
std::expected<fs::path, std::string> inside_path(std::string_view name) {
    if (name.empty()) return std::unexpected("The update archive holds an entry without a name.");
    if (name.front() == '/') return std::unexpected("The update archive holds an absolute path: " + std::string(name));
    fs::path out;
    for (const auto& part : fs::path(name)) {
        if (part == "..") return std::unexpected("The update archive holds a path that leaves its folder: " + std::string(name));
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

// Whether a link at `entry` (relative to the root) pointing to `target` stays inside the root.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    for (const auto& part : entry.parent_path()) {
        if (!part.empty() && part != ".") ++depth;
    }
    for (const auto& part : fs::path(target)) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return true;
}

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

std::string damaged(archive* reader) { return "The update archive is damaged: " + archive_text(reader); }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Where the unpacked content sits: at the staging folder's top, or inside its one folder.
std::expected<Fd, std::string> content_root(int staging, std::string_view executable, std::string& name) {
    struct stat entry {};
    name.clear();
    if (fstatat(staging, std::string(executable).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        int copy = fcntl(staging, F_DUPFD_CLOEXEC, 0);
        tc_agent::util::Dir dir(copy >= 0 ? fdopendir(copy) : nullptr);
        if (!dir) {
            if (copy >= 0) close(copy);
            return std::unexpected("could not list the unpacked update (" + errno_text(errno) + ")");
        }
        std::vector<std::string> names;
        while (dirent* item = readdir(dir.get())) {
            std::string_view item_name = item->d_name;
            if (item_name != "." && item_name != "..") names.emplace_back(item_name);
        }
        if (names.size() == 1) name = names.front();
    }
    auto opened = tc_agent::util::open_nofollow_at(staging, name.empty() ? "." : name, O_RDONLY | O_DIRECTORY);
    if (!opened) return std::unexpected(no_program(executable));
    return std::move(opened->fd);
}

// The unpacked content holds the program, as a plain executable file, and our marker, so the
// folder it becomes is one a later update may replace again.
std::expected<void, std::string> check_content(int root, std::string_view executable) {
    struct stat program {};
    if (fstatat(root, std::string(executable).c_str(), &program, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0)
        return std::unexpected(no_program(executable));
    if (!holds_our_marker(root)) return std::unexpected("The update archive does not hold the install marker " +
                                                        std::string(marker_name) + ".");
    return {};
}

}  // namespace

std::expected<void, std::string> extract_archive(std::string_view bytes, const fs::path& into, const InstallSteps& steps) {
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer) return std::unexpected("The archive library could not start.");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Entries are written under the folder's real path, so the check against writing
    // through links sees only the archive's own links.
    std::error_code error;
    const fs::path root = fs::canonical(into, error);
    if (error) return std::unexpected("Could not open " + into.string() + " (" + error.message() + ")");
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected("The update archive cannot be read: " + archive_text(reader.get()));

    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return std::unexpected(damaged(reader.get()));
        const char* raw_name = archive_entry_pathname(entry);
        auto relative = inside_path(raw_name ? raw_name : "");
        if (!relative) return std::unexpected(relative.error());
        if (relative->empty()) continue;  // "./" itself

        auto type = archive_entry_filetype(entry);
        if (const char* hard = archive_entry_hardlink(entry)) {
            auto target = inside_path(hard);
            if (!target) return std::unexpected(target.error());
            archive_entry_set_hardlink(entry, (root / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*relative, target))
                return std::unexpected("The update archive holds a link that leaves its folder: " + relative->string());
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected("The update archive holds a special file: " + relative->string());
        }
        archive_entry_set_pathname(entry, (root / *relative).c_str());
        // Nothing of the archive's owners or special bits is taken over.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::unexpected("Could not unpack " + relative->string() + ": " + archive_text(writer.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read != ARCHIVE_OK) return std::unexpected(damaged(reader.get()));
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return std::unexpected("Could not unpack " + relative->string() + ": " + archive_text(writer.get()));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::unexpected("Could not unpack " + relative->string() + ": " + archive_text(writer.get()));
        if (steps) steps("unpacked " + relative->string());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected("Could not finish unpacking: " + archive_text(writer.get()));
    return {};
}

std::expected<void, std::string> install(std::string_view archive_bytes, const fs::path& install_folder,
                                         std::string_view executable, const InstallSteps& steps) {
    auto step = [&](std::string_view name) {
        if (steps) steps(name);
    };
    auto own = OwnFolder::open(install_folder);
    if (!own) return std::unexpected("This copy is not one that updates itself: " + own.error());
    sweep_staging(own->parent(), own->name());

    const std::string staging = staging_name(own->name());
    if (mkdirat(own->parent(), staging.c_str(), 0700) != 0)
        return std::unexpected("could not make a folder beside " + install_folder.string() + " (" + errno_text(errno) + ")");
    step("staging made");
    auto cleanup = [&] { (void)remove_tree_at(own->parent(), staging); };
    auto fail = [&](std::string error) -> std::expected<void, std::string> {
        cleanup();
        return std::unexpected(std::move(error));
    };
    auto staged = tc_agent::util::open_nofollow_at(own->parent(), staging, O_RDONLY | O_DIRECTORY);
    if (!staged) return fail("could not open the folder beside " + install_folder.string());

    fs::path staging_path = fs::path("/proc/self/fd") / std::to_string(own->parent()) / staging;
    std::error_code error;
    staging_path = fs::canonical(staging_path, error);
    if (error) return fail("could not open the folder beside " + install_folder.string() + " (" + error.message() + ")");
    if (auto unpacked = extract_archive(archive_bytes, staging_path, step); !unpacked) return fail(unpacked.error());

    std::string top;
    auto root = content_root(staged->fd.get(), executable, top);
    if (!root) return fail(root.error());
    if (auto checked = check_content(root->get(), executable); !checked) return fail(checked.error());
    // The new folder keeps the old one's permissions, without write access for others.
    fchmod(root->get(), (own->status().st_mode & 07755) | S_IRWXU);
    step("checked");
    if (auto synced = sync_tree(staged->fd.get()); !synced) return fail("could not write the update to disk: " + synced.error());
    step("synced");

    // One exchange puts the new version in place and the old one where the new one was: at
    // every moment one complete version sits at the install folder's name.
    if (!own->still_in_place()) return fail(install_folder.string() + " changed while the update was unpacked.");
    int from = top.empty() ? own->parent() : staged->fd.get();
    const std::string from_name = top.empty() ? staging : top;
    if (renameat2(from, from_name.c_str(), own->parent(), own->name().c_str(), RENAME_EXCHANGE) != 0) {
        int swap_error = errno;
        if (swap_error == EINVAL || swap_error == ENOSYS || swap_error == ENOTSUP)
            return fail("could not swap in the new version: the file system of " + install_folder.string() +
                        " cannot exchange two folders in one step.");
        return fail("could not swap in the new version (" + errno_text(swap_error) + ")");
    }
    fsync(own->parent());
    if (from != own->parent()) fsync(from);
    step("swapped");
    // What is left under the staging name is the old version (and the archive's folder).
    cleanup();
    step("removed");
    return {};
}

}  // namespace tallowcreek_desktop_lib::updates
