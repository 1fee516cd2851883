#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "desk/run_parts.hpp"
#include "tc_agent/desk/coverage.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/desk/transfer.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/content.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;
using paths::Denied;

namespace {

constexpr std::size_t chunk = 1 << 20;

std::error_code last_error() { return {errno, std::system_category()}; }

// A name taken since the plan was made is the person's item: it is never replaced.
Denied creation_failed(std::error_code error) {
    if (error == std::errc::file_exists) return Denied::name_taken();
    return io(error);
}

// A source folder being read and the destination folder its entries go to.
struct Frame {
    util::Dir source;
    util::Fd destination;
    fs::path source_path;
};

Result<void> write_all(int fd, std::string_view bytes) {
    if (auto error = util::write_all(fd, bytes)) return std::unexpected(io(error));
    return {};
}

// The rest of a file too large to check, copied as it is read from the same descriptor.
Result<void> stream(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0) return std::unexpected(io(last_error()));
    std::string buffer(chunk, '\0');
    for (;;) {
        auto got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(io(last_error()));
        if (got == 0) return {};
        if (auto wrote = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))); !wrote)
            return wrote;
    }
}

// One flush of the destination's file system once everything is written, instead of one
// per file: a copy of thousands of small files then takes seconds less, and the answer still
// means every copied byte and name is on disk. `folder` is open for search only.
Result<void> sync_all(int folder) {
    util::Fd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::error_code error;
    if (readable) {
        if (::syncfs(readable.get()) != 0) error = last_error();
    } else {
        error = util::sync_folder(folder);
    }
    if (error) return std::unexpected(io(error));
    return {};
}

std::string stopped_sentence() {
    return "Stopped after " + std::to_string(largest_copy) + " files. Copy a smaller folder.";
}

class Copier {
public:
    Copier(const Desk& desk, CopyCounts& counts) : coverage_(desk), counts_(counts) {}

    // Copies `name` of the open source folder to `target` of the open destination folder,
    // then everything below it, depth first in the order the system lists each folder.
    Result<void> run(int source_dir, const fs::path& source, int destination_dir, const std::string& target) {
        if (auto first = item(source_dir, source, destination_dir, target); !first) return first;
        while (!stack_.empty()) {
            auto& top = stack_.back();
            errno = 0;
            const dirent* entry = ::readdir(top.source.get());
            if (!entry) {
                if (errno != 0) return std::unexpected(io(last_error()));
                stack_.pop_back();
                continue;
            }
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            auto done = item(::dirfd(top.source.get()), top.source_path / name, top.destination.get(), name);
            if (!done) return done;
        }
        return {};
    }

private:
    Result<void> item(int source_dir, const fs::path& source, int destination_dir, const std::string& target) {
        std::string name = source.filename().native();
        struct stat st {};
        if (::fstatat(source_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(io(last_error()));
        if (S_ISLNK(st.st_mode) || !coverage_.open_in(source.parent_path(), name)) return left_out();
        if (S_ISDIR(st.st_mode)) return folder(source_dir, source, destination_dir, target);
        // Pipes, sockets and devices: reading one could block the call or never end.
        if (!S_ISREG(st.st_mode)) return left_out();
        return file(source_dir, source, destination_dir, target);
    }

    Result<void> left_out() {
        ++counts_.left_out;
        return {};
    }

    Result<void> folder(int source_dir, const fs::path& source, int destination_dir, const std::string& target) {
        if (::mkdirat(destination_dir, target.c_str(), 0777) != 0) return std::unexpected(creation_failed(last_error()));
        auto made = util::open_nofollow_at(destination_dir, target, O_DIRECTORY);
        if (!made) return std::unexpected(io(made.error()));
        auto opened = util::open_nofollow_at(source_dir, source.filename().native(), O_DIRECTORY);
        if (!opened) return std::unexpected(io(opened.error()));
        util::Dir dir(::fdopendir(opened->fd.get()));
        if (!dir) return std::unexpected(io(last_error()));
        opened->fd.release();
        stack_.push_back({std::move(dir), std::move(made->fd), source});
        return {};
    }

    // One descriptor is read, checked and written, so what was checked is what is copied.
    Result<void> file(int source_dir, const fs::path& source, int destination_dir, const std::string& target) {
        if (counts_.files >= largest_copy)
            return say(stopped_sentence());
        auto opened = util::open_nofollow_at(source_dir, source.filename().native());
        if (!opened) return std::unexpected(io(opened.error()));
        if (!S_ISREG(opened->st.st_mode)) return left_out();

        std::optional<std::string> bytes;
        if (static_cast<std::uint64_t>(opened->st.st_size) <= largest_checked) {
            auto read = util::read_all(opened->fd.get(), largest_checked + 1);
            if (read && read->size() <= largest_checked) bytes = std::move(*read);
            if (bytes && secrets::in_bytes(leaf(source), *bytes)) return left_out();
        }

        int made = ::openat(destination_dir, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made < 0) return std::unexpected(creation_failed(last_error()));
        util::Fd out(made);
        auto written = bytes ? write_all(out.get(), *bytes) : stream(opened->fd.get(), out.get());
        if (written && ::fchmod(out.get(), opened->st.st_mode & 0777) != 0) written = std::unexpected(io(last_error()));
        if (!written) {
            // A half-written copy would pass for the file; only what is whole stays.
            ::unlinkat(destination_dir, target.c_str(), 0);
            return written;
        }
        ++counts_.files;
        return {};
    }

    Coverage coverage_;
    CopyCounts& counts_;
    std::vector<Frame> stack_;
};

// A half-made copy of a folder, removed from its hidden name. Each folder is opened below the
// one above without following links, so only what the copy made is removed.
void remove_tree(int folder, const std::string& name) {
    auto opened = util::open_nofollow_at(folder, name, O_DIRECTORY);
    if (opened && S_ISDIR(opened->st.st_mode)) {
        int fd = opened->fd.get();
        util::Dir dir(::fdopendir(::dup(fd)));
        std::vector<std::pair<std::string, bool>> entries;
        while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
            std::string inner = entry->d_name;
            if (inner == "." || inner == "..") continue;
            struct stat st {};
            bool is_folder = ::fstatat(fd, inner.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            entries.emplace_back(std::move(inner), is_folder);
        }
        for (const auto& [inner, is_folder] : entries) {
            if (is_folder) remove_tree(fd, inner);
            else ::unlinkat(fd, inner.c_str(), 0);
        }
    }
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

std::string hidden_name(const std::string& target) {
    return ".tc-" + std::to_string(::getpid()) + "-copy-" + target.substr(0, util::utf8_floor(target, 200)) + ".tmp";
}

}  // namespace

// A folder is copied under a hidden name and renamed into place when it is whole, so a copy
// that fails half-way (a full disk, an unreadable folder) leaves nothing under the asked name.
// A copy stopped at its file limit is put in place as far as it got, as the refusal says.
Result<void> Desk::copy(const fs::path& source, const fs::path& destination, CopyCounts& counts) const {
    auto from = paths::reach_place(source);
    if (!from) return std::unexpected(from.error());
    auto into = paths::make_place("/", destination);
    if (!into) return std::unexpected(into.error());
    int source_dir = from->folder.get();
    int destination_dir = into->folder.get();
    const std::string& target = into->name;

    struct stat st {};
    bool whole_folder = ::fstatat(source_dir, from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!whole_folder) {
        auto copied = Copier(*this, counts).run(source_dir, source, destination_dir, target);
        if (auto synced = sync_all(destination_dir); copied && !synced) return synced;
        return copied;
    }

    std::string hidden = hidden_name(target);
    auto copied = Copier(*this, counts).run(source_dir, source, destination_dir, hidden);
    struct stat made {};
    if (::fstatat(destination_dir, hidden.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return copied;  // left out itself
    auto drop = [&](Result<void> refusal) {
        remove_tree(destination_dir, hidden);
        return refusal;
    };
    if (!copied && copied.error() != Denied::say(stopped_sentence())) return drop(copied);
    // Everything copied is on disk before it gets its name, and then the name is.
    if (auto synced = sync_all(destination_dir); !synced) return drop(synced);
    if (::renameat2(destination_dir, hidden.c_str(), destination_dir, target.c_str(), RENAME_NOREPLACE) != 0)
        return drop(std::unexpected(creation_failed(last_error())));
    carry::settle(destination_dir);
    return copied;
}

Result<json> Desk::run_copy(const fs::path& source, const std::optional<fs::path>& to) const {
    if (!to || !paths::parent_of(*to)) return std::unexpected(Denied::not_shared());
    if (auto place = paths::make_place("/", *to); !place) return std::unexpected(place.error());
    if (auto same = still(*to); !same) return std::unexpected(same.error());
    CopyCounts counts;
    if (auto copied = copy(source, *to, counts); !copied) return std::unexpected(copied.error());
    return json{{"copied", util::lossy_utf8(source.native())},
                {"files", counts.files},
                {"left_out", counts.left_out},
                {"to", util::lossy_utf8(to->native())}};
}

}  // namespace tc_agent::desk
