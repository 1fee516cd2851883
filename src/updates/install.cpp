/*
 * Replaces an install folder with the content of an archive by way of a staging folder beside it.
 * `begin_staging` makes that folder with an empty archive file, the caller fills the file, and
 * `install_staged` unpacks, checks and exchanges; `install` does all of this for an archive in
 * memory. Only the staging folder's name passes between the steps, so it is opened and checked
 * again before use. An error before the exchange leaves the install folder as it was.
 */
#include "tallowcreek_desktop_lib/updates/install.hpp"

#include "tallowcreek_desktop_lib/updates/install_folder.hpp"
#include "tallowcreek_desktop_lib/updates/staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tallowcreek_desktop_lib::updates {
namespace fs = std::filesystem;
namespace {

using tc_agent::util::Fd;

// Both entries sit directly in the staging folder. The archive is created and later reopened under
// this one name, so the two uses must agree.
constexpr const char* archive_name = "update.tar.gz";
constexpr const char* unpacked_name = "unpacked";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string no_program(std::string_view executable) {
    return "The update archive does not hold the program " + std::string(executable) + ".";
}

// The unpacked content holds the program, as a plain executable file, and our marker, so the
// folder it becomes is one a later update may replace again.
std::expected<void, std::string> check_content(int root, std::string_view executable) {
    struct stat program {};
    // The entry itself is examined, so a symbolic link with the program's name is refused even if
    // it leads to an executable. The owner's execute bit decides: mode 0755 passes, 0644 does not.
    if (fstatat(root, std::string(executable).c_str(), &program, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0)
        return std::unexpected(no_program(executable));
    if (!holds_our_marker(root))
        return std::unexpected("The update archive does not hold the install marker " + std::string(marker_name) + ".");
    return {};
}

// A staging folder of this install folder, made by this user, opened without following links.
std::expected<tc_agent::util::Opened, std::string> open_staging(const OwnFolder& own, const std::string& staging) {
    auto opened = tc_agent::util::open_nofollow_at(own.parent(), staging, O_RDONLY | O_DIRECTORY);
    // For an install folder named "app" the name must begin with ".app.", and the folder must
    // belong to the effective user. Each failure gives the same answer.
    if (!staging.starts_with("." + own.name() + ".") || !opened || opened->st.st_uid != geteuid())
        return std::unexpected(std::string("The downloaded update is gone."));
    return std::move(*opened);
}

// Works inside the opened staging folder `staged` and removes nothing itself; `install_staged`
// clears the folder after success and failure alike.
std::expected<void, std::string> swap_in(const OwnFolder& own, int staged,
                                         std::string_view executable, const InstallSteps& step) {
    auto archive = tc_agent::util::open_nofollow_at(staged, archive_name, O_RDONLY);
    if (!archive || !S_ISREG(archive->st.st_mode)) return std::unexpected(std::string("The downloaded update is gone."));
    // `mkdirat` fails if the name exists, so unpacking starts in a new, empty folder.
    if (mkdirat(staged, unpacked_name, 0700) != 0)
        return std::unexpected("could not make a folder beside " + own.name() + " (" + errno_text(errno) + ")");
    auto unpacked = tc_agent::util::open_nofollow_at(staged, unpacked_name, O_RDONLY | O_DIRECTORY);
    if (!unpacked) return std::unexpected("could not open the folder beside " + own.name());
    step("unpacking");
    auto top = unpack_archive(archive->fd.get(), unpacked->fd.get(), step);
    if (!top) return std::unexpected(top.error());

    // Owns the descriptor of the archive's single top folder, if it has one. `root_fd` below only
    // borrows a number, so this must stay open as long as that is used.
    Fd root;
    if (!top->empty()) {
        auto opened = tc_agent::util::open_nofollow_at(unpacked->fd.get(), *top, O_RDONLY | O_DIRECTORY);
        if (!opened) return std::unexpected(no_program(executable));
        root = std::move(opened->fd);
    }
    const int root_fd = top->empty() ? unpacked->fd.get() : root.get();
    if (auto checked = check_content(root_fd, executable); !checked) return checked;
    // The new folder keeps the old one's permissions, without write access for others.
    fchmod(root_fd, (own.status().st_mode & 0755) | S_IRWXU);
    step("checked");
    // The new files must reach the disk before the exchange; otherwise a power loss after it could
    // leave an incomplete version under the install folder's name.
    if (auto synced = sync_tree(unpacked->fd.get()); !synced)
        return std::unexpected("could not write the update to disk: " + synced.error());
    step("synced");

    // One exchange puts the new version in place and the old one where the new one was: at
    // every moment one complete version sits at the install folder's name.
    if (!own.still_in_place()) return std::unexpected(own.name() + " changed while the update was unpacked.");
    // The rename needs the folder that contains the new root, and the root's name in it. With
    // everything inside "demo" that is "demo" in the unpacked folder; with the content at the top
    // it is "unpacked" in the staging folder.
    const int from = top->empty() ? staged : unpacked->fd.get();
    const std::string from_name = top->empty() ? unpacked_name : *top;
    if (renameat2(from, from_name.c_str(), own.parent(), own.name().c_str(), RENAME_EXCHANGE) != 0) {
        // Saved at once, because building the message may change `errno`.
        int error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
            return std::unexpected("could not swap in the new version: the file system of " + own.name() +
                                   " cannot exchange two folders in one step.");
        return std::unexpected("could not swap in the new version (" + errno_text(error) + ")");
    }
    // The exchange changed an entry in each of the two containing folders, so both are flushed.
    fsync(own.parent());
    fsync(from);
    step("swapped");
    return {};
}

}  // namespace

std::expected<Staging, std::string> begin_staging(const fs::path& install_folder) {
    auto own = OwnFolder::open(install_folder);
    if (!own) return std::unexpected("This copy is not one that updates itself: " + own.error());
    sweep_staging(own->parent(), own->name());
    Staging staging{staging_name(own->name()), {}};
    // An existing folder of that name is an error and is never reused. Mode 0700 keeps other users
    // out while the update is prepared.
    if (mkdirat(own->parent(), staging.name.c_str(), 0700) != 0)
        return std::unexpected("could not make a folder beside " + install_folder.string() + " (" + errno_text(errno) + ")");
    auto staged = tc_agent::util::open_nofollow_at(own->parent(), staging.name, O_RDONLY | O_DIRECTORY);
    if (staged) {
        // `O_EXCL` insists on creating the file, and read access lets the holder read back what
        // was written.
        staging.archive = Fd(openat(staged->fd.get(), archive_name,
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    }
    // Reached both when the folder could not be opened and when the file could not be created;
    // either way the folder just made is removed.
    if (!staging.archive) {
        (void)remove_tree_at(own->parent(), staging.name);
        return std::unexpected("could not make a file beside " + install_folder.string());
    }
    return staging;
}

// Does not go through `OwnFolder::open`, so it can also clean up after an install folder that was
// refused, as `install_staged` does. Anything but a real folder of this user with the expected
// name prefix is silently left alone.
void drop_staging(const fs::path& install_folder, const std::string& staging) {
    auto parent_path = install_folder.lexically_normal().parent_path();
    // A relative install folder such as "app" has an empty parent path, which stands for the
    // current folder.
    Fd parent(open(parent_path.empty() ? "." : parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat entry {};
    if (!parent || !staging.starts_with("." + install_folder.filename().string() + ".") ||
        fstatat(parent.get(), staging.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode) ||
        entry.st_uid != geteuid())
        return;
    (void)remove_tree_at(parent.get(), staging);
}

std::expected<void, std::string> install_staged(const std::string& staging, const fs::path& install_folder,
                                                std::string_view executable, const InstallSteps& steps) {
    // Lets the code below report steps unconditionally; calling an empty `std::function` would
    // throw.
    auto step = [&](std::string_view name) {
        if (steps) steps(name);
    };
    auto own = OwnFolder::open(install_folder);
    if (!own) {
        drop_staging(install_folder, staging);
        return std::unexpected("This copy is not one that updates itself: " + own.error());
    }
    // A staging folder made by this process carries its live process id, so the sweep passes over
    // it.
    sweep_staging(own->parent(), own->name());
    auto staged = open_staging(*own, staging);
    if (!staged) return std::unexpected(staged.error());
    auto swapped = swap_in(*own, staged->fd.get(), executable, step);
    // Whatever happened, what is left under the staging name is not in use: the new version
    // not swapped in, or the old one swapped out.
    (void)remove_tree_at(own->parent(), staging);
    // The result is looked at only after the removal, so a failed swap also leaves no staging
    // folder in use.
    if (!swapped) return swapped;
    step("removed");
    return {};
}

std::expected<void, std::string> install(std::string_view archive, const fs::path& install_folder,
                                         std::string_view executable, const InstallSteps& steps) {
    auto staging = begin_staging(install_folder);
    if (!staging) return std::unexpected(staging.error());
    // One write may take only part of the data: if 6 of 10 bytes are taken, the next round writes
    // the remaining 4 from offset 6. An interrupted call is repeated from the same offset.
    for (std::size_t done = 0; done < archive.size();) {
        ssize_t wrote = write(staging->archive.get(), archive.data() + done, archive.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, since `done` would not advance and the loop might not end.
        if (wrote <= 0) {
            drop_staging(install_folder, staging->name);
            return std::unexpected("could not write the update beside " + install_folder.string());
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (steps) steps("staging made");
    // The archive is opened anew by name there, so reading starts at its beginning although this
    // descriptor stands at the end.
    return install_staged(staging->name, install_folder, executable, steps);
}

}  // namespace tallowcreek_desktop_lib::updates
