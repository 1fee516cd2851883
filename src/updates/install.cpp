#include "tallowcreek_desktop_lib/updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace tallowcreek_desktop_lib::updates {
namespace fs = std::filesystem;
namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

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

// Swaps two folders in one step where the file system can; elsewhere moves the old one aside
// first and puts it back when the new one cannot follow.
std::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& install_folder, const fs::path& aside) {
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install_folder.c_str(), RENAME_EXCHANGE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return std::unexpected("could not swap in the new version (" + errno_text(errno) + ")");
    if (rename(install_folder.c_str(), aside.c_str()) != 0)
        return std::unexpected("could not move the old version aside (" + errno_text(errno) + ")");
    if (rename(fresh.c_str(), install_folder.c_str()) != 0) {
        int error = errno;
        rename(aside.c_str(), install_folder.c_str());
        return std::unexpected("could not move the new version in (" + errno_text(error) + ")");
    }
    return {};
}

}  // namespace

std::expected<void, std::string> extract_archive(std::string_view bytes, const fs::path& into) {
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
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected("Could not finish unpacking: " + archive_text(writer.get()));
    return {};
}

std::expected<void, std::string> install(std::string_view archive_bytes, const fs::path& install_folder,
                                         std::string_view executable) {
    static std::atomic<unsigned> counter{0};
    const fs::path parent = install_folder.parent_path();
    const std::string base = "." + install_folder.filename().string() + "." + std::to_string(getpid()) + "-" +
                             std::to_string(counter++);
    const fs::path staging = parent / (base + ".new");
    const fs::path aside = parent / (base + ".old");
    if (mkdir(staging.c_str(), 0755) != 0)
        return std::unexpected("could not make a folder beside " + install_folder.string() + " (" + errno_text(errno) + ")");
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    if (auto unpacked = extract_archive(archive_bytes, staging); !unpacked) {
        cleanup();
        return std::unexpected(unpacked.error());
    }
    // The content sits at the top, or inside the archive's one folder.
    fs::path fresh = staging;
    std::error_code error;
    if (!fs::exists(staging / executable, error)) {
        fs::directory_iterator entries(staging, error), end;
        if (!error && entries != end) {
            fs::path only = entries->path();
            if (++entries == end && fs::is_directory(fs::symlink_status(only, error))) fresh = only;
        }
    }
    struct stat file {};
    if (lstat((fresh / executable).c_str(), &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & S_IXUSR) == 0) {
        cleanup();
        return std::unexpected("The update archive does not hold the program " + std::string(executable) + ".");
    }
    if (auto swapped = swap_in(fresh, install_folder, aside); !swapped) {
        cleanup();
        return std::unexpected(swapped.error());
    }
    // After an exchange the old version sits where the new one was unpacked; after the
    // two-step move it is aside.
    cleanup();
    std::error_code ignored;
    fs::remove_all(aside, ignored);
    return {};
}

}  // namespace tallowcreek_desktop_lib::updates
