#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "command/lists.hpp"
#include "tc_agent/command/sandbox.hpp"
#include "tc_agent/paths/paths.hpp"

namespace tc_agent::command {
namespace {

using std::filesystem::path;

// The places of people's homes and mounted volumes, the macOS ones and their Linux counterparts.
constexpr std::array<std::string_view, 6> home_places = {"/Users", "/Volumes", "/home", "/media", "/run/media", "/mnt"};

// Where the host keeps sockets, other people's files and what programs leave behind: the
// command gets empty ones of its own.
constexpr std::array<std::string_view, 3> door_places = {"/tmp", "/var/tmp", "/run"};

// What finding names needs from /run: the resolver's folder (its socket answers lookups, its
// files are what /etc/resolv.conf points to).
constexpr std::string_view resolver_place = "/run/systemd/resolve";
constexpr std::string_view resolver_settings = "/etc/resolv.conf";

// The first user id that the system gives to a person, and the one of the overflow user.
constexpr uid_t first_person = 1000;
constexpr uid_t overflow_user = 65534;

constexpr std::string_view empty_name = "sandbox-empty";

// The system folders whose names are walked for secrets, like the places the person opened:
// the settings, and what servers keep and serve. Small on a person's computer.
constexpr std::array<std::string_view, 3> system_places = {"/etc", "/srv", "/var/www"};

// Pseudo file systems that bubblewrap replaces or that hold nothing of the person's.
constexpr std::array<std::string_view, 3> never_walked = {"/proc", "/sys", "/dev"};

std::optional<Spot> spot_of(const path& place, bool follow) {
    struct stat st {};
    int rc = follow ? ::stat(place.c_str(), &st) : ::lstat(place.c_str(), &st);
    if (rc != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return Spot::folder;
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    return Spot::file;
}

// The resolved place with what lies there; nothing when it does not exist.
std::optional<Found> found_at(const path& place) {
    auto resolved = paths::canonical(place);
    if (!resolved) return std::nullopt;
    auto spot = spot_of(*resolved, false);
    if (!spot) return std::nullopt;
    return Found{*resolved, *spot};
}

// A folder that cannot be listed counts as holding something: hiding it is the safe side.
bool holds_anything(const path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::filesystem::exists(folder, error);
    return it != std::filesystem::directory_iterator();
}

bool under_any(const path& item, const std::vector<Found>& places) {
    for (const auto& place : places)
        if (paths::exact_starts_with(item, place.path)) return true;
    return false;
}

void add_unless_covered(std::vector<Found>& list, std::optional<Found> item) {
    if (!item || item->path == "/" || under_any(item->path, list)) return;
    list.push_back(std::move(*item));
}

// A folder as the walk read it: a change of its entries changes its change time.
struct Stamp {
    path folder;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};

    static Stamp of(path folder, const struct stat& st) { return {std::move(folder), st.st_dev, st.st_ino, st.st_ctim}; }
    bool still() const {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) return false;
        return st.st_dev == device && st.st_ino == inode && st.st_ctim.tv_sec == changed.tv_sec &&
               st.st_ctim.tv_nsec == changed.tv_nsec;
    }
};

class SecretWalk {
public:
    explicit SecretWalk(const std::vector<Found>& shut) : shut_(shut) {}

    // A place re-opened inside a hidden folder (scratch in the data folder, a tool folder
    // among the home folder's dot entries) is walked; the rest of that folder is not.
    void walk(const path& start) {
        auto resolved = paths::canonical(start);
        if (!resolved) return;
        skip_.clear();
        for (const auto& item : shut_)
            if (!paths::exact_starts_with(*resolved, item.path)) skip_.push_back(item);
        if (skipped(*resolved)) return;
        start_ = *resolved;
        std::vector<path> folders{*resolved};
        while (!folders.empty()) {
            path folder = std::move(folders.back());
            folders.pop_back();
            read_folder(folder, folders);
        }
    }

    std::vector<Found> take() { return std::move(found_); }
    std::vector<Stamp> take_stamps() { return std::move(stamps_); }

private:
    bool skipped(const path& place) const {
        for (auto pseudo : never_walked)
            if (paths::exact_starts_with(place, path(pseudo))) return true;
        return under_any(place, skip_);
    }

    void read_folder(const path& folder, std::vector<path>& folders) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0) {
            // One that opens later (its mode changed) has a new change time too.
            if (::lstat(folder.c_str(), &st) == 0) stamps_.push_back(Stamp::of(folder, st));
            return;
        }
        if (::fstat(fd, &st) != 0 || !seen_.insert({st.st_dev, st.st_ino}).second) {
            ::close(fd);
            return;
        }
        stamps_.push_back(Stamp::of(folder, st));
        const std::size_t first = found_.size();
        std::size_t entries = 0;
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        std::vector<path> below;
        while (auto* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat item {};
                if (::fstatat(::dirfd(dir), entry->d_name, &item, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(item.st_mode) ? DT_DIR : S_ISLNK(item.st_mode) ? DT_LNK : DT_REG;
            }
            // A link is judged where it points, which is masked there if it must be.
            if (type == DT_LNK) continue;
            path place = folder / name;
            ++entries;
            if (shut_by_name(name)) {
                found_.push_back({place, type == DT_DIR ? Spot::folder : Spot::file});
            } else if (type == DT_DIR && !skipped(place)) {
                below.push_back(std::move(place));
            }
        }
        ::closedir(dir);
        // A folder that holds nothing but secrets is hidden whole: one mount for them all.
        if (entries >= 2 && found_.size() - first == entries && folder != start_) {
            found_.resize(first);
            found_.push_back({folder, Spot::folder});
            return;
        }
        // Walk in listing order: the stack takes the last first.
        folders.insert(folders.end(), below.rbegin(), below.rend());
    }

    const std::vector<Found>& shut_;
    std::vector<Found> skip_;
    std::vector<Found> found_;
    std::vector<Stamp> stamps_;
    path start_;
    std::set<std::pair<dev_t, ino_t>> seen_;
};

// The key and password files of the system folders. They are small, but a run should not
// pay for their walk each time: the walk is kept with the change time of every folder it
// read, and made again only when one of them changed.
std::vector<Found> system_secrets() {
    static std::mutex lock;
    static std::optional<std::pair<std::vector<Stamp>, std::vector<Found>>> kept;
    std::lock_guard guard(lock);
    if (kept && std::all_of(kept->first.begin(), kept->first.end(), [](const Stamp& stamp) { return stamp.still(); }))
        return kept->second;
    const std::vector<Found> none;
    SecretWalk walk(none);
    for (auto place : system_places) walk.walk(path(place));
    kept.emplace(walk.take_stamps(), walk.take());
    return kept->second;
}

// unix:path=... entries of a D-Bus address list; abstract ones are shut by Landlock instead.
std::vector<path> bus_sockets(const char* address) {
    std::vector<path> sockets;
    if (address == nullptr) return sockets;
    std::string_view rest = address;
    while (!rest.empty()) {
        auto end = rest.find(';');
        std::string_view one = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!one.starts_with("unix:")) continue;
        one.remove_prefix(5);
        while (!one.empty()) {
            auto comma = one.find(',');
            std::string_view pair = one.substr(0, comma);
            one = comma == std::string_view::npos ? std::string_view() : one.substr(comma + 1);
            if (!pair.starts_with("path=")) continue;
            std::string value;
            pair.remove_prefix(5);
            for (std::size_t i = 0; i < pair.size(); ++i) {
                if (pair[i] == '%' && i + 2 < pair.size()) {
                    value += static_cast<char>(std::strtol(std::string(pair.substr(i + 1, 2)).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    value += pair[i];
                }
            }
            sockets.emplace_back(value);
        }
    }
    return sockets;
}

// The homes of the other people this computer knows, wherever they lie. The user database
// is read under a lock: its walk has one cursor per process.
std::vector<path> person_homes() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::vector<path> homes;
    ::setpwent();
    while (passwd* entry = ::getpwent()) {
        if (entry->pw_uid < first_person || entry->pw_uid == overflow_user || entry->pw_dir == nullptr) continue;
        if (*entry->pw_dir == '/' && entry->pw_dir[1] != '\0') homes.emplace_back(entry->pw_dir);
    }
    ::endpwent();
    return homes;
}

// An empty folder beside scratch that the run cannot write: bound over a folder, it hides it
// in one mount. Made when missing; not used when anything put something in it.
std::optional<path> empty_folder(const path& scratch) {
    path folder = scratch.parent_path() / (scratch.filename().native() + "-" + std::string(empty_name));
    ::mkdir(folder.c_str(), 0555);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool fit = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0222) == 0;
    DIR* dir = fit ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") fit = false;
    }
    ::closedir(dir);
    if (!fit) return std::nullopt;
    return folder;
}

std::vector<Found> services() {
    std::vector<Found> list;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    path runtime_dir = runtime != nullptr && *runtime != '\0' ? path(runtime) : path("/run/user") / std::to_string(::getuid());
    add_unless_covered(list, found_at(runtime_dir));
    add_unless_covered(list, found_at("/tmp/.X11-unix"));
    for (const auto& socket : bus_sockets(std::getenv("DBUS_SESSION_BUS_ADDRESS"))) add_unless_covered(list, found_at(socket));
    // The service manager starts programs outside any sandbox for whoever may ask it.
    add_unless_covered(list, found_at("/run/systemd/private"));
    add_unless_covered(list, found_at("/run/dbus/system_bus_socket"));
    for (auto program : lists::shut_programs) add_unless_covered(list, found_at(path(program)));
    return list;
}

}  // namespace

Scene survey(const Fence& fence, const path& scratch, const std::optional<path>& home, const path& helper) {
    Scene scene;
    scene.helper = helper;
    // An empty place hides nothing, and every mount costs the sandbox's start.
    for (auto place : home_places)
        if (holds_anything(path(place))) add_unless_covered(scene.homes, found_at(path(place)));
    for (const auto& other : person_homes()) add_unless_covered(scene.homes, found_at(other));
    if (home) {
        add_unless_covered(scene.homes, found_at(*home));
        if (auto library = found_at(*home / "Library")) scene.shut.push_back(*library);
    }
    for (const auto& blocked : fence.never)
        if (auto item = found_at(blocked)) scene.shut.push_back(*item);
    if (home) {
        if (auto resolved = paths::canonical(*home)) {
            std::error_code error;
            std::filesystem::directory_iterator it(*resolved, error);
            for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
                if (!it->path().filename().native().starts_with('.')) continue;
                auto spot = spot_of(it->path(), false);
                if (spot) scene.shut.push_back({it->path(), *spot});
            }
        }
    }

    for (auto place : door_places) add_unless_covered(scene.doors, found_at(path(place)));
    auto kept = [&](std::optional<Found> item) {
        if (item && under_any(item->path, scene.doors) && !under_any(item->path, scene.kept))
            scene.kept.push_back(std::move(*item));
    };
    kept(found_at(path(resolver_place)));
    kept(found_at(path(resolver_settings)));
    if (home)
        for (auto entry : lists::tool_entries)
            if (auto tool = found_at(*home / entry)) scene.tools.push_back({*home / entry, tool->spot});

    SecretWalk walk(scene.shut);
    auto places = visible_places(fence, scratch, home);
    for (const auto& place : places) walk.walk(place);
    scene.secrets = walk.take();
    // What lies in an opened place (the whole computer, say) was found with the roots already.
    for (auto& item : system_secrets()) {
        bool walked = std::any_of(places.begin(), places.end(),
                                  [&](const path& place) { return paths::exact_starts_with(item.path, place); });
        if (!walked) scene.secrets.push_back(std::move(item));
    }
    // What lies in a hidden door is gone with it.
    for (auto& item : services())
        if (!under_any(item.path, scene.doors)) scene.services.push_back(std::move(item));
    scene.empty = empty_folder(scratch);
    return scene;
}

}  // namespace tc_agent::command
