#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;
using paths::Denied;

namespace {

constexpr const char* other_drive = "That is on another drive. Copy it instead.";

std::error_code last_error() { return {errno, std::system_category()}; }

// The rename is only on disk once the item and the folders that hold the old and the new
// name are. Pipes, sockets and devices have nothing of their own to flush.
Result<void> sync_path(const fs::path& path) {
    auto opened = util::open_nofollow(path.native());
    if (!opened && opened.error() == std::errc::no_such_device_or_address) return {};  // a socket
    if (!opened) return std::unexpected(io(opened.error()));
    if (!S_ISREG(opened->st.st_mode) && !S_ISDIR(opened->st.st_mode)) return {};
    if (::fsync(opened->fd.get()) != 0) return std::unexpected(io(last_error()));
    return {};
}

}  // namespace

Result<json> Desk::run_move(const fs::path& source, const std::optional<fs::path>& to) const {
    if (!to || !paths::parent_of(*to)) return std::unexpected(Denied::not_shared());
    auto into = *paths::parent_of(*to);
    std::error_code error;
    fs::create_directories(into, error);
    if (error) return std::unexpected(io(error));
    if (auto same = still(*to); !same) return std::unexpected(same.error());
    if (auto nul = paths::refuse_nul(source); !nul) return std::unexpected(nul.error());

    // Never over something that appeared after the plan was made.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EXDEV) return say(other_drive);
        if (errno == EEXIST) return std::unexpected(Denied::name_taken());
        return std::unexpected(io(last_error()));
    }
    for (const auto& path : {*to, into, above(source)})
        if (auto synced = sync_path(path); !synced) return std::unexpected(synced.error());
    return json{{"moved", util::lossy_utf8(source.native())}, {"to", util::lossy_utf8(to->native())}};
}

}  // namespace tc_agent::desk
