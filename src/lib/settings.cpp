#include "tallowcreek_desktop_lib/settings.hpp"

#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tallowcreek_desktop_lib {

std::optional<std::filesystem::path> setting_file(const ConfigFolder& folder, std::string_view key) {
    if (!folder) return std::nullopt;
    return *folder / std::string(key);
}

std::optional<std::string> read_setting(const ConfigFolder& folder, std::string_view key) {
    auto path = setting_file(folder, key);
    if (!path) return std::nullopt;
    // Non-blocking, so a FIFO left at the path cannot hang the main thread.
    tc_agent::util::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto text = tc_agent::util::read_all(fd.get());
    if (!text || !tc_agent::util::is_valid_utf8(*text)) return std::nullopt;
    return std::string(tc_agent::util::trim_white(*text));
}

namespace {

// Writes all of `value` to a fresh or truncated file; the errno of the first failure, or 0.
int write_whole(const std::filesystem::path& path, std::string_view value) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < value.size()) {
        const ssize_t n = ::write(fd, value.data() + done, value.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

void write_setting(const ConfigFolder& folder, std::string_view key, std::string_view value) {
    auto path = setting_file(folder, key);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    if (const int error = write_whole(*path, value); error != 0)
        std::cerr << "Could not save " << key << " setting to " << path->string() << ": " << std::strerror(error)
                  << "\n";
}

Workspace load_workspace(const ConfigFolder& folder) {
    const auto value = read_setting(folder, setting::workspace);
    if (value == "live") return Workspace::live;
    if (value == "demo") return Workspace::demo;
    return Workspace::unset;
}

}  // namespace tallowcreek_desktop_lib
