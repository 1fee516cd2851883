#include "tc_agent/util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tc_agent::util {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code sync(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return last_error();
    return {};
}

}  // namespace

std::expected<Opened, std::error_code> open_regular(const std::filesystem::path& path, int flags) {
    auto opened = open_nofollow(path.native(), flags);
    if (!opened) return opened;
    if (S_ISREG(opened->st.st_mode)) return opened;
    return std::unexpected(std::make_error_code(S_ISDIR(opened->st.st_mode) ? std::errc::is_a_directory
                                                                            : std::errc::invalid_argument));
}

std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(opened.error());
    return read_all(opened->fd.get());
}

std::error_code replace_file(const std::filesystem::path& path, const std::filesystem::path& fresh,
                             std::string_view bytes, mode_t mode) {
    ::unlink(fresh.c_str());
    Fd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return last_error();
    if (auto error = write_all(fd.get(), bytes)) return error;
    if (auto error = sync(fd.get())) return error;
    if (::close(fd.release()) != 0) return last_error();
    if (::rename(fresh.c_str(), path.c_str()) != 0) return last_error();
    // The new name only lasts a crash once the folder that holds it is synced. The file is in
    // place by now, so a folder that cannot be synced does not make the write a failure.
    auto folder = path.parent_path();
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)sync(dir.get());
    return {};
}

}  // namespace tc_agent::util
