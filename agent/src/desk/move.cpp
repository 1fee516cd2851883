#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include "desk/run_parts.hpp"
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

// The moved item's own data, when it can be opened at all: a file that may only be written
// is opened for writing, which changes nothing in it. Pipes, sockets and devices have nothing
// of their own to flush. Gives an open descriptor on the item's file system when it has one.
util::Fd flush_item(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {};
    util::Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd && S_ISREG(st.st_mode)) fd = util::Fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && ::fsync(fd.get()) != 0)
        std::fprintf(stderr, "tc_agent: a moved item could not be flushed to the disk: %s\n", last_error().message().c_str());
    return fd;
}

}  // namespace

// One rename between the two folders as they were reached, through no link. Once it is done
// the move has happened, and flushing it can no longer turn it into a refusal.
Result<json> Desk::run_move(const fs::path& source, const std::optional<fs::path>& to) const {
    if (!to || !paths::parent_of(*to)) return std::unexpected(Denied::not_shared());
    auto into = paths::make_place("/", *to);
    if (!into) return std::unexpected(into.error());
    if (auto same = still(*to); !same) return std::unexpected(same.error());
    auto from = paths::reach_place(source);
    if (!from) return std::unexpected(from.error());

    // Never over something that appeared after the plan was made.
    if (::renameat2(from->folder.get(), from->name.c_str(), into->folder.get(), into->name.c_str(), RENAME_NOREPLACE) !=
        0) {
        if (errno == EXDEV) return say(other_drive);
        if (errno == EEXIST) return std::unexpected(Denied::name_taken());
        return std::unexpected(io(last_error()));
    }
    auto item = flush_item(into->folder.get(), into->name);
    carry::settle(into->folder.get(), item.get());
    carry::settle(from->folder.get(), item.get());
    return json{{"moved", util::lossy_utf8(source.native())}, {"to", util::lossy_utf8(to->native())}};
}

}  // namespace tc_agent::desk
