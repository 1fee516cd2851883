#include "tallowcreek_desktop_lib/desk/station.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tallowcreek_desktop_lib/desk/keyring.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

constexpr std::string_view file_name = "computer.json";
constexpr std::string_view new_prefix = "computer.json.new";
constexpr std::string_view not_saved = "What you picked can't be saved on this computer: ";
constexpr std::string_view key_in_file =
    "No Secret Service answers, so the computer key is kept in computer.json, readable only by you.";

std::string system_text(int error) { return std::strerror(error); }

// Makes the folder and its missing ancestors, private to this user.
std::expected<void, std::string> make_private_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (auto made = make_private_folders(folder.parent_path()); !made) return made;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
    if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(system_text(ENOTDIR));
    return {};
}

std::expected<void, std::string> write_synced(const std::filesystem::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_text(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return std::unexpected(system_text(error));
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(system_text(error));
    }
    if (::close(fd) != 0) return std::unexpected(system_text(errno));
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Half-written files of saves that were cut off (a crash, a kill) go before a new one starts.
void remove_leftovers(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(new_prefix, 0) == 0) std::filesystem::remove(it->path(), ec);
    }
}

std::string unique_new_name() {
    static std::atomic<std::uint64_t> counter{0};
    return std::string(new_prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

void tell_key_in_file_once() {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) std::fprintf(stderr, "%s\n", std::string(key_in_file).c_str());
}

}  // namespace

Station::Station() : shared_(std::make_shared<Shared>()) {}

std::expected<std::filesystem::path, std::string> file(const Host& host) {
    if (!host.data_folder) return std::unexpected(std::string("The app's data folder is not known."));
    auto folder = host.data_folder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / file_name;
}

std::expected<void, std::string> Station::save(const Host& host) const {
    std::lock_guard order(shared_->save_order);
    auto snapshot = with([](Inner& inner) { return inner.saved; });
    if (!snapshot) return std::unexpected(snapshot.error());

    Saved on_disk = std::move(*snapshot);
    if (on_disk.link && !on_disk.link->key.empty()) {
        if (host.keyring && host.keyring->store(*on_disk.link)) on_disk.link->key.clear();
        else tell_key_in_file_once();
    }
    auto text = write_saved(on_disk);
    if (!text) return std::unexpected(text.error());

    auto path = file(host);
    if (!path) return std::unexpected(path.error());
    auto folder = path->parent_path();
    if (folder.empty()) return std::unexpected(std::string(went_wrong));
    if (auto made = make_private_folders(folder); !made) return std::unexpected(made.error());
    // The key may stand in this file; the folder is the application's own and stays private.
    ::chmod(folder.c_str(), 0700);

    remove_leftovers(folder);
    auto fresh = folder / unique_new_name();
    if (auto wrote = write_synced(fresh, *text); !wrote) return std::unexpected(std::string(not_saved) + wrote.error());
    std::error_code ec;
    std::filesystem::rename(fresh, *path, ec);
    if (ec) return std::unexpected(std::string(not_saved) + ec.message());
    sync_folder(folder);
    return {};
}

std::expected<tc_agent::desk::Desk, std::string> Station::desk(const Host& host) const {
    if (!host.data_folder || !host.config_folder) return std::unexpected(std::string(went_wrong));
    auto data = host.data_folder();
    if (!data) return std::unexpected(data.error());
    auto config = host.config_folder();
    if (!config) return std::unexpected(config.error());
    return with([&](Inner& inner) {
        tc_agent::desk::Desk out;
        out.rules = inner.saved.rules;
        out.rules.skip = inner.skip;
        // The assistant never opens the program's own files, whatever the person chose.
        out.rules.never.push_back(*data);
        out.rules.never.push_back(*config);
        out.earlier = *data / "earlier-versions";
        out.scratch = *data / "scratch";
        out.limits = inner.limits;
        return out;
    });
}

bool load(const Host& host, const Station& station) {
    auto path = file(host);
    if (!path) return false;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (!in.good() && !in.eof()) return false;
    std::string text = buffer.str();
    if (!tc_agent::util::is_valid_utf8(text)) return false;

    auto saved = read_saved(text);
    if (!saved) {
        std::fprintf(stderr, "computer.json can't be read, so nothing is open: %s\n", saved.error().c_str());
        return false;
    }

    bool move_key = false;
    if (saved->link) {
        Link& link = *saved->link;
        auto checked = origin(host, link.base);
        if (!checked || *checked != link.base) {
            // The key is only ever sent to a workspace; a file that names another place stays unused.
            std::fprintf(stderr, "computer.json names a place that is not a workspace, so this computer is not linked.\n");
            saved->link.reset();
        } else if (link.key.empty()) {
            auto kept = host.keyring ? host.keyring->find(link) : std::nullopt;
            if (kept && !kept->empty()) {
                link.key = std::move(*kept);
            } else {
                std::fprintf(stderr, "The computer key can't be found, so this computer is not linked.\n");
                saved->link.reset();
            }
        } else {
            move_key = host.keyring != nullptr;
        }
    }
    bool linked = saved->link.has_value();
    auto replaced = station.with([&](Inner& inner) { inner.saved = std::move(*saved); });
    if (!replaced) return false;
    // A key from an older file moves into the Secret Service; the save then writes it empty.
    if (move_key)
        if (auto resaved = station.save(host); !resaved) std::fprintf(stderr, "%s\n", resaved.error().c_str());
    return linked;
}

}  // namespace tallowcreek_desktop_lib::desk
