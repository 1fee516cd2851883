#include "tallowcreek_desktop_lib/desk/station.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tallowcreek_desktop_lib/desk/keyring.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tc_agent/util/clock.hpp"
#include "tc_agent/util/regular_file.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

constexpr std::string_view file_name = "computer.json";
constexpr std::string_view new_prefix = "computer.json.new";
constexpr std::string_view kept_stem = "computer-damaged-";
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

// Keeps a computer.json that start-up could not read under a name of its own, so that the
// person's link and choices stay on disk for a look by hand instead of being saved over.
std::expected<void, std::string> keep_unreadable(const Station& station, const std::filesystem::path& path) {
    auto wanted = station.with([](Inner& inner) { return inner.keep_aside; });
    if (!wanted) return std::unexpected(wanted.error());
    if (!*wanted) return {};
    std::string kept = std::string(kept_stem) + std::to_string(tc_agent::util::now_ms()) + ".json";
    if (::rename(path.c_str(), (path.parent_path() / kept).c_str()) == 0)
        std::fprintf(stderr, "computer.json could not be read at start, so it is kept as %s.\n", kept.c_str());
    else if (errno != ENOENT)
        return std::unexpected(std::string(not_saved) + system_text(errno));
    return station.with([](Inner& inner) { inner.keep_aside = false; });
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
    if (auto kept = keep_unreadable(*this, *path); !kept) return kept;
    if (auto error = tc_agent::util::replace_file(*path, folder / unique_new_name(), *text, 0600))
        return std::unexpected(std::string(not_saved) + error.message());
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
    auto keep_aside = [&] { (void)station.with([](Inner& inner) { inner.keep_aside = true; }); };
    auto text = tc_agent::util::read_regular(*path);
    if (!text) {
        if (text.error() != std::errc::no_such_file_or_directory && text.error() != std::errc::not_a_directory)
            keep_aside();
        return false;
    }
    if (!tc_agent::util::is_valid_utf8(*text)) {
        keep_aside();
        return false;
    }

    auto saved = read_saved(*text);
    if (!saved) {
        std::fprintf(stderr, "computer.json can't be read, so nothing is open: %s\n", saved.error().c_str());
        keep_aside();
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
