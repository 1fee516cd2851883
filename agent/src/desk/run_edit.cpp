#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "desk/run_parts.hpp"
#include "tc_agent/desk/run.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/clock.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;
using paths::Denied;

namespace {

constexpr const char* file_changed = "That file changed after you were asked, so nothing was done. Try it again.";

// Longest file name the file systems here take.
constexpr std::size_t longest_name = 255;
// Room free_name may add: " (999)".
constexpr std::size_t free_name_room = 6;
// Names taken by a stale temporary file of an earlier process with our id, or by another
// edit at the same moment, are stepped over this many times.
constexpr int temporary_tries = 100;

std::error_code last_error() { return {errno, std::system_category()}; }

// A name cut to at most `budget` bytes at a character boundary, keeping a short extension,
// so that the name it is built into stays within what the file system takes.
std::string shortened(const std::string& name, std::size_t budget) {
    if (name.size() <= budget) return name;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && name.size() - dot <= budget / 4) {
        std::string extension = name.substr(dot);
        std::string_view stem(name.data(), dot);
        return std::string(stem.substr(0, util::utf8_floor(stem, budget - extension.size()))) + extension;
    }
    return name.substr(0, util::utf8_floor(name, budget));
}

std::error_code sync_folder(const fs::path& folder) {
    util::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return {};
}

std::string temporary_name(const std::string& name, int attempt) {
    std::string pid = std::to_string(::getpid());
    std::string middle = attempt == 1 ? "" : std::to_string(attempt) + "-";
    std::size_t fixed = std::string_view(".tc--.tmp").size() + pid.size() + middle.size();
    return ".tc-" + pid + "-" + middle + shortened(name, longest_name - fixed) + ".tmp";
}

// A temporary file beside the old one, its bytes written and flushed and its mode that of the
// file it replaces; kept open so the folder can be flushed through it after the rename.
struct Temporary {
    std::string name;
    util::Fd fd;
};

std::expected<Temporary, std::error_code> write_temporary(int folder, const std::string& name,
                                                          std::string_view bytes) {
    for (int attempt = 1; attempt <= temporary_tries; ++attempt) {
        auto temporary = temporary_name(name, attempt);
        util::Fd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno == EEXIST) continue;
            return std::unexpected(last_error());
        }
        std::error_code error = carry::write_durably(fd.get(), bytes);
        struct stat old {};
        if (!error && ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) error = last_error();
        if (!error && ::fchmod(fd.get(), old.st_mode & 0777) != 0) error = last_error();
        if (!error) return Temporary{std::move(temporary), std::move(fd)};
        ::unlinkat(folder, temporary.c_str(), 0);
        return std::unexpected(error);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// The process id in a temporary file's name, when the name is one of ours.
std::optional<long> temporary_owner(std::string_view name) {
    if (!name.starts_with(".tc-") || !name.ends_with(".tmp")) return std::nullopt;
    name.remove_prefix(4);
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || digits >= name.size() || name[digits] != '-') return std::nullopt;
    return std::stol(std::string(name.substr(0, digits)));
}

// Temporary files of edits whose process has ended (killed half-way, say) are removed, so
// they do not pile up beside the person's files. Our own process's are left: another edit
// may be writing one right now.
void sweep_temporaries(int folder) {
    util::Fd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) return;
    util::Dir dir(::fdopendir(readable.get()));
    if (!dir) return;
    readable.release();
    const long own = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        auto owner = temporary_owner(entry->d_name);
        if (!owner || *owner == own) continue;
        if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

}  // namespace

Result<fs::path> Desk::keep(const fs::path& earlier, const fs::path& path, std::string_view old_bytes) {
    std::error_code made;
    fs::create_directories(earlier, made);
    if (made) return std::unexpected(io(made));
    struct stat original {};
    if (::stat(path.c_str(), &original) != 0) return std::unexpected(io(last_error()));

    std::string stamp = std::to_string(util::now_ms()) + "-";
    auto name = stamp + shortened(leaf(path), longest_name - free_name_room - stamp.size());

    // The earlier version is as private as the file was: a 0600 file stays 0600 here too.
    mode_t mode = original.st_mode & 0777;
    // A name that another edit took after free_name chose it is never written over: that
    // would lose the other earlier version.
    Result<fs::path> saved = std::unexpected(Denied::name_taken());
    util::Fd fd;
    for (int attempt = 0; attempt < temporary_tries && !fd; ++attempt) {
        saved = free_name(earlier / name);
        if (!saved) return std::unexpected(saved.error());
        fd = util::Fd(::open(saved->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST) return std::unexpected(io(last_error()));
    }
    if (!fd) return std::unexpected(Denied::name_taken());
    if (::fchmod(fd.get(), mode) != 0) return std::unexpected(io(last_error()));
    if (auto error = carry::write_durably(fd.get(), old_bytes)) return std::unexpected(io(error));
    if (::close(fd.release()) != 0) return std::unexpected(io(last_error()));
    if (auto error = sync_folder(earlier)) return std::unexpected(io(error));
    return std::move(*saved);
}

Result<void> Desk::swap(const fs::path& path, std::string_view bytes, int fault) {
    if (auto same = still(path); !same) return std::unexpected(same.error());
    auto place = paths::reach_place(path);
    if (!place) return std::unexpected(place.error());
    int dir = place->folder.get();
    sweep_temporaries(dir);

    auto temporary = write_temporary(dir, place->name, bytes);
    if (!temporary) return std::unexpected(io(temporary.error()));
    if (fault != 0 || ::renameat(dir, temporary->name.c_str(), dir, place->name.c_str()) != 0) {
        std::error_code error = fault != 0 ? std::error_code(fault, std::system_category()) : last_error();
        ::unlinkat(dir, temporary->name.c_str(), 0);
        return std::unexpected(io(error));
    }
    // The new bytes are in place: what is left is only making the new name durable.
    carry::settle(dir, temporary->fd.get());
    return {};
}

Result<json> carry::edit(const Desk& desk, const Call& call, const Plan& approved, const Plan& plan) {
    auto change = Desk::changed(call, plan.path);
    if (!change) return std::unexpected(change.error());
    if (!approved.sha || *approved.sha != change->sha) return say(file_changed);
    auto kept = Desk::keep(desk.earlier, plan.path, change->old_text);
    if (!kept) return std::unexpected(kept.error());
    if (auto swapped = Desk::swap(plan.path, change->new_text, desk.swap_fault); !swapped) return std::unexpected(swapped.error());

    json answer;
    answer["bytes"] = change->new_text.size();
    answer["changed"] = text_of(plan.path);
    answer["earlier_version"] = text_of(*kept);
    answer["sha256"] = sha(change->new_text);
    return answer;
}

}  // namespace tc_agent::desk
