#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "desk/run_parts.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/home.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* trash_name = "Trash";
constexpr const char* no_trash_here = "this drive has no Trash folder that can be used";
// Names tried in the Trash before it gives up: "name", "name.2", … "name.999".
constexpr int trash_tries = 999;

std::error_code last_error() { return {errno, std::system_category()}; }

std::string not_trashed(std::string_view reason) {
    return "It couldn't go to the " + std::string(trash_name) + ", so it was left alone: " + std::string(reason);
}

// The two folders of the Trash that takes an item.
struct Trash {
    util::Fd files;
    util::Fd info;
};

std::expected<Trash, std::error_code> open_trash(int top, const std::string& rel) {
    auto files = util::make_beneath(top, rel + "/files", 0700);
    if (!files) return std::unexpected(files.error());
    auto info = util::make_beneath(top, rel + "/info", 0700);
    if (!info) return std::unexpected(info.error());
    return Trash{std::move(*files), std::move(*info)};
}

std::optional<fs::path> data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return fs::path(data);
    auto home = util::home_folder();
    if (!home) return std::nullopt;
    return fs::path(*home) / ".local/share";
}

// The home Trash, when the item lies on the same file system as the data folder.
std::optional<std::expected<Trash, std::error_code>> home_trash(dev_t device) {
    auto data = data_home();
    if (!data) return std::nullopt;
    std::error_code ignored;
    fs::create_directories(*data, ignored);
    auto resolved = paths::canonical(*data);
    if (!resolved) return std::nullopt;
    auto opened = util::open_exact(resolved->native(), O_PATH | O_DIRECTORY);
    if (!opened || opened->st.st_dev != device) return std::nullopt;
    return open_trash(opened->fd.get(), "Trash");
}

// Climbs from the item's folder to the top of its file system, counting the steps.
std::expected<util::Fd, std::error_code> top_of(int folder, dev_t device, std::size_t& climbed) {
    util::Fd at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return std::unexpected(last_error());
    struct stat here {};
    if (::fstat(at.get(), &here) != 0) return std::unexpected(last_error());
    for (climbed = 0;; ++climbed) {
        util::Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!up || ::fstat(up.get(), &st) != 0) return std::unexpected(last_error());
        if (st.st_dev != device || (st.st_ino == here.st_ino && st.st_dev == here.st_dev)) return at;
        at = std::move(up);
        here = st;
    }
}

// A drive's own Trash: $top/.Trash/$uid when the drive has a shared one (a folder, not a
// link, with the sticky bit), else $top/.Trash-$uid, which must be ours.
std::expected<Trash, std::error_code> drive_trash(int top) {
    std::string uid = std::to_string(::getuid());
    struct stat shared {};
    if (::fstatat(top, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0)
        if (auto trash = open_trash(top, ".Trash/" + uid)) return trash;
    std::string own = ".Trash-" + uid;
    auto trash = open_trash(top, own);
    if (!trash) return trash;
    struct stat st {};
    if (::fstatat(top, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::getuid())
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return trash;
}

// The old place as the information file writes it: bytes outside the unreserved ones and "/"
// escaped as in URLs.
std::string escaped(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

std::string information(std::string_view original) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + escaped(original) + "\nDeletionDate=" + when + "\n";
}

// The last `count` names of the path, joined with "/".
std::string last_names(const fs::path& path, std::size_t count) {
    auto parts = paths::components(path);
    std::string out;
    for (std::size_t i = parts.size() > count ? parts.size() - count : 0; i < parts.size(); ++i) {
        if (!out.empty()) out.push_back('/');
        out += parts[i];
    }
    return out;
}

// The information file first, made new so nothing in the Trash is overwritten, then the item
// renamed beside it under the same name; a name taken in either folder moves on to the next.
std::error_code put_in(const Trash& trash, int folder, const std::string& name, const std::string& note) {
    for (int i = 1; i <= trash_tries; ++i) {
        std::string as = i == 1 ? name : name + "." + std::to_string(i);
        std::string info_name = as + ".trashinfo";
        util::Fd info(::openat(trash.info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600));
        if (!info) {
            if (errno == EEXIST) continue;
            return last_error();
        }
        if (auto error = carry::write_durably(info.get(), note)) {
            ::unlinkat(trash.info.get(), info_name.c_str(), 0);
            return error;
        }
        carry::settle(trash.info.get(), info.get());
        if (::renameat2(folder, name.c_str(), trash.files.get(), as.c_str(), RENAME_NOREPLACE) == 0) {
            carry::settle(trash.files.get(), info.get());
            carry::settle(folder, info.get());
            return {};
        }
        auto error = last_error();
        ::unlinkat(trash.info.get(), info_name.c_str(), 0);
        if (error != std::errc::file_exists) return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace

// Only ever to the Trash of the item's own drive, where the person and the file managers can
// take it back; an item no Trash takes is left where it is rather than removed some other way.
Result<json> Desk::run_delete(const fs::path& item) const {
    auto refused = [](std::string_view reason) { return say(not_trashed(util::lossy_utf8(reason))); };
    auto place = paths::reach_place(item);
    if (!place) return say(not_trashed(place.error().message()));
    struct stat st {};
    if (::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(last_error().message());

    // The old place is written whole in the home Trash, and from the top of the drive in a
    // drive's own, so the drive can be mounted elsewhere and still be put back.
    std::expected<Trash, std::error_code> trash = std::unexpected(std::make_error_code(std::errc::no_such_device));
    std::string note;
    if (auto home = home_trash(st.st_dev)) {
        trash = std::move(*home);
        note = information(item.native());
    } else {
        std::size_t climbed = 0;
        auto top = top_of(place->folder.get(), st.st_dev, climbed);
        if (!top) return refused(no_trash_here);
        trash = drive_trash(top->get());
        note = information(last_names(item, climbed + 1));
    }
    if (!trash) return refused(trash.error().message());
    if (auto error = put_in(*trash, place->folder.get(), place->name, note)) return refused(error.message());
    return json{{"deleted", util::lossy_utf8(item.native())}, {"to", trash_name}};
}

}  // namespace tc_agent::desk
