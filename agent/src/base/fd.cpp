/*
 * Owns file descriptors and wraps the system calls that open, read and write them. Failures come
 * back as error codes taken from `errno`, and reads and writes carry on after a signal interrupts
 * them.
 */
#include "tc_agent/util/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tc_agent::util {

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Opened, std::error_code> open_nofollow_at(int dir_fd, const std::string& name, int flags) {
    // `c_str()` ends at the first NUL, so the system would open a shorter name than the one given.
    if (name.find('\0') != std::string::npos) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
    int fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    // Owned before `fstat`, so a failure there still closes it.
    Opened opened{Fd(fd), {}};
    if (::fstat(fd, &opened.st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return opened;
}

std::expected<Opened, std::error_code> open_nofollow(const std::string& path, int flags) {
    return open_nofollow_at(AT_FDCWD, path, flags);
}

std::expected<std::string, std::error_code> read_all(int fd, std::size_t limit) {
    std::string out;
    char buffer[65536];
    // Reaching the limit ends the read without an error, just as the end of the file does.
    while (out.size() < limit) {
        std::size_t want = std::min(sizeof buffer, limit - out.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tc_agent::util
