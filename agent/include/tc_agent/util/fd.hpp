#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tc_agent::util {

// An owned file descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// An open folder stream, closed when dropped.
struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

struct Opened {
    Fd fd;
    struct stat st {};
};

// Opens without following a final link and without blocking on a FIFO or device, then
// reports what was opened, so a name swapped between a check and its use is seen and a
// worker never hangs. `flags` adds to O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC (O_RDONLY if none).
// A path holding a NUL byte is refused before any system call sees it.
std::expected<Opened, std::error_code> open_nofollow(const std::string& path, int flags = 0);
std::expected<Opened, std::error_code> open_nofollow_at(int dir_fd, const std::string& name, int flags = 0);

// Reads everything from the descriptor's current position, at most `limit` bytes.
std::expected<std::string, std::error_code> read_all(int fd, std::size_t limit = static_cast<std::size_t>(-1));

// Writes all of `bytes`, going on after short writes and interrupted calls.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace tc_agent::util
