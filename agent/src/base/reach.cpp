#include "tc_agent/util/reach.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace tc_agent::util {

namespace {

constexpr int always = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int passing = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Below PATH_MAX with room to spare: a longer path is opened piece by piece.
constexpr std::size_t longest_piece = 3072;
// openat2 answers EAGAIN when a rename raced with its walk; a few more tries are enough
// unless something renames in a loop, and then the caller is refused.
constexpr int raced_tries = 16;

std::atomic<bool> step_by_step{false};

std::error_code error_of(int number) { return {number, std::system_category()}; }

// The names of a relative path, or EXDEV for a way up or a name that is not plain.
std::expected<std::vector<std::string_view>, std::error_code> names_of(std::string_view rel) {
    std::vector<std::string_view> names;
    if (rel == ".") return names;
    for (std::size_t at = 0; at <= rel.size();) {
        auto end = rel.find('/', at);
        if (end == std::string_view::npos) end = rel.size();
        auto name = rel.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") return std::unexpected(error_of(EXDEV));
        if (name.find('\0') != std::string_view::npos) return std::unexpected(error_of(EINVAL));
        names.push_back(name);
    }
    return names;
}

int openat2_beneath(int dir, const std::string& rel, int flags) {
    // openat2 takes nothing beside O_PATH that only matters for reading or writing.
    if (flags & O_PATH) flags &= O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN || attempt + 1 >= raced_tries) return -1;
    }
}

// One name below `dir`, never a link: a link's name gives ELOOP whatever `flags` ask.
int open_one(int dir, std::string_view name, int flags) {
    std::string text(name);
    int fd = ::openat(dir, text.c_str(), flags | always);
    if (fd >= 0 || errno != ENOTDIR) return fd;
    struct stat st {};
    if (::fstatat(dir, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
    return -1;
}

// Opens the names [from, to) below `dir`, the last with `flags`.
int open_names(int dir, const std::vector<std::string_view>& names, std::size_t from, std::size_t to, int flags) {
    if (!step_by_step.load(std::memory_order_relaxed)) {
        std::string rel;
        for (std::size_t i = from; i < to; ++i) {
            if (!rel.empty()) rel.push_back('/');
            rel.append(names[i]);
        }
        int fd = openat2_beneath(dir, rel, flags | always);
        if (fd >= 0 || (errno != ENOSYS && errno != ENOTDIR)) return fd;
        // A link where a folder is wanted reads as "not a folder"; the walk below tells which.
        if (errno == ENOSYS) step_by_step.store(true, std::memory_order_relaxed);
    }
    Fd current;
    int at = dir;
    for (std::size_t i = from; i + 1 < to; ++i) {
        int next = open_one(at, names[i], passing);
        if (next < 0) return -1;
        current = Fd(next);
        at = current.get();
    }
    return open_one(at, names[to - 1], flags);
}

}  // namespace

void set_step_by_step_for_tests(bool on) { step_by_step.store(on); }

std::expected<Opened, std::error_code> open_beneath(int dir, std::string_view rel, int flags) {
    auto names = names_of(rel);
    if (!names) return std::unexpected(names.error());
    Opened opened;
    if (names->empty()) {
        int fd = ::openat(dir, ".", flags | always);
        if (fd < 0) return std::unexpected(error_of(errno));
        opened.fd = Fd(fd);
    } else {
        // Pieces short enough for one call each; all but the last are only passed through.
        Fd held;
        int at = dir;
        std::size_t from = 0;
        while (from < names->size()) {
            std::size_t to = from;
            std::size_t length = 0;
            while (to < names->size() && (to == from || length + (*names)[to].size() + 1 <= longest_piece))
                length += (*names)[to++].size() + 1;
            bool last = to == names->size();
            int fd = open_names(at, *names, from, to, last ? flags : passing);
            if (fd < 0) return std::unexpected(error_of(errno));
            held = Fd(fd);
            at = held.get();
            from = to;
        }
        opened.fd = std::move(held);
    }
    if (::fstat(opened.fd.get(), &opened.st) != 0) return std::unexpected(error_of(errno));
    // O_PATH with O_NOFOLLOW opens a final link itself rather than refusing it.
    if (S_ISLNK(opened.st.st_mode)) return std::unexpected(error_of(ELOOP));
    return opened;
}

std::expected<Opened, std::error_code> open_exact(std::string_view path, int flags) {
    if (!path.starts_with('/')) return std::unexpected(error_of(EINVAL));
    Fd root(::open("/", passing));
    if (!root) return std::unexpected(error_of(errno));
    return open_beneath(root.get(), path.substr(1), flags);
}

std::expected<Fd, std::error_code> make_beneath(int dir, std::string_view rel, mode_t mode) {
    auto names = names_of(rel);
    if (!names) return std::unexpected(names.error());
    Fd current(::openat(dir, ".", passing));
    if (!current) return std::unexpected(error_of(errno));
    for (auto name : *names) {
        int next = open_one(current.get(), name, passing);
        if (next < 0 && errno == ENOENT) {
            std::string text(name);
            if (::mkdirat(current.get(), text.c_str(), mode) != 0 && errno != EEXIST)
                return std::unexpected(error_of(errno));
            next = open_one(current.get(), name, passing);
        }
        if (next < 0) return std::unexpected(error_of(errno));
        current = Fd(next);
    }
    return current;
}

std::error_code sync_folder(int folder, int on_same_fs) {
    Fd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable) {
        if (::fsync(readable.get()) != 0) return error_of(errno);
        return {};
    }
    if (on_same_fs >= 0) {
        if (::syncfs(on_same_fs) != 0) return error_of(errno);
        return {};
    }
    struct stat own {};
    if (::fstat(folder, &own) != 0) return error_of(errno);
    // ".." climbs even from a folder that cannot be read; a folder of another file system
    // would flush the wrong one, so the climb stops there.
    Fd at(::openat(folder, "..", passing));
    for (int level = 0; at && level < 256; ++level) {
        struct stat st {};
        if (::fstat(at.get(), &st) != 0 || st.st_dev != own.st_dev) break;
        Fd up(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (up) {
            if (::syncfs(up.get()) != 0) return error_of(errno);
            return {};
        }
        at = Fd(::openat(at.get(), "..", passing));
    }
    ::sync();
    return {};
}

}  // namespace tc_agent::util
