#include "tallowcreek_desktop_lib/downloads/downloads.hpp"

#include "config/identity.hpp"
#include "platform/folders.hpp"
#include "platform/notify.hpp"
#include "platform/runtime.hpp"
#include "tc_agent/util/clock.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

namespace tallowcreek_desktop_lib::downloads {

std::atomic<std::uint64_t> NEXT{0};

namespace {

const std::string product(config::product_name);

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

enum class Placed { done, taken, other_volume, failed };

// Copies into a name claimed with O_EXCL; a name that appeared meanwhile reads as taken.
std::pair<Placed, int> copy_exclusive(const fs::path& staged, const fs::path& target) {
    int in = open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return {Placed::failed, errno};
    struct stat info {};
    fstat(in, &info);
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777);
    if (out < 0) {
        int error = errno;
        close(in);
        return {error == EEXIST ? Placed::taken : Placed::failed, error};
    }
    char buffer[1 << 16];
    int error = 0;
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        for (ssize_t sent = 0; sent < got && error == 0;) {
            ssize_t wrote = write(out, buffer + sent, static_cast<size_t>(got - sent));
            if (wrote < 0 && errno != EINTR) error = errno;
            if (wrote > 0) sent += wrote;
        }
        if (error) break;
    }
    if (error == 0 && fsync(out) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    close(in);
    if (error) {
        unlink(target.c_str());
        return {Placed::failed, error};
    }
    unlink(staged.c_str());  // the copy is whole; a staged file left behind costs only space
    return {Placed::done, 0};
}

std::pair<Placed, int> place(const fs::path& staged, const fs::path& target) {
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {Placed::done, 0};
    int error = errno;
    if (error == EEXIST) return {Placed::taken, error};
    if (error == EXDEV) return copy_exclusive(staged, target);
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return {Placed::failed, error};
    // A file system without no-replace renames: a hard link claims the name just as surely.
    if (link(staged.c_str(), target.c_str()) == 0) {
        unlink(staged.c_str());
        return {Placed::done, 0};
    }
    error = errno;
    if (error == EEXIST) return {Placed::taken, error};
    if (error == EXDEV || error == EPERM || error == ENOTSUP) return copy_exclusive(staged, target);
    return {Placed::failed, error};
}

void reveal_in_file_manager(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) return;
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!bus) {
        if (failure) g_error_free(failure);
        return;
    }
    gchar* uri = g_filename_to_uri(real.c_str(), nullptr, nullptr);
    if (uri) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
        if (reply) g_variant_unref(reply);
        if (failure) g_error_free(failure);
        g_free(uri);
    }
    g_object_unref(bus);
}

}  // namespace

std::string safe_name(std::string_view proposed) {
    auto cut = proposed.find_last_of("/\\");
    if (cut != std::string_view::npos) proposed.remove_prefix(cut + 1);
    std::string name;
    for (char c : proposed) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        name += c;
    }
    if (name.empty() || name == "." || name == "..") return std::string(fallback_name);
    return name;
}

namespace {

// A leading dot starts a hidden name, not an extension.
std::size_t extension_at(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// At most `max` bytes of UTF-8 text, never ending inside a character.
std::string_view cut_at_character(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// `tag` goes between the stem and the extension; the stem gives way when it is too long.
std::string fitted(std::string_view name, std::string_view tag, std::size_t max_bytes) {
    std::string_view stem = name.substr(0, extension_at(name));
    std::string_view ext = name.substr(stem.size());
    // An "extension" that would leave no room for the stem is part of the name.
    if (ext.size() + tag.size() >= max_bytes / 2) {
        stem = name;
        ext = {};
    }
    const std::size_t room = max_bytes > tag.size() + ext.size() ? max_bytes - tag.size() - ext.size() : 0;
    std::string out(cut_at_character(stem, room));
    if (out.empty()) out = std::string(cut_at_character(fallback_name, room));
    return out + std::string(tag) + std::string(ext);
}

}  // namespace

std::string numbered_name(std::string_view name, unsigned long i) {
    const auto dot = extension_at(name);
    return std::string(name.substr(0, dot)) + " (" + std::to_string(i) + ")" + std::string(name.substr(dot));
}

std::string bounded_name(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    return fitted(name, {}, max_bytes);
}

std::string numbered_name(std::string_view name, unsigned long i, std::size_t max_bytes) {
    std::string numbered = numbered_name(name, i);
    if (numbered.size() <= max_bytes) return numbered;
    return fitted(name, " (" + std::to_string(i) + ")", max_bytes);
}

std::size_t name_max(const fs::path& folder) {
    const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : usual_name_max;
}

fs::path staging_path(const fs::path& cache, std::uint64_t ms, std::uint64_t n, std::string_view name) {
    return cache / "downloads" / (std::to_string(ms) + "-" + std::to_string(n)) / std::string(name);
}

bool download_dir_named() { return std::getenv("TC_DOWNLOAD_DIR") != nullptr; }

std::expected<fs::path, std::string> destination_folder() {
    const char* named = std::getenv("TC_DOWNLOAD_DIR");
    if (named && *named) return fs::path(named);
    auto folder = platform::folders::download();
    if (!folder) return std::unexpected(folder.error());
    return *folder;
}

std::string finished_body(std::string_view file, bool named_folder) {
    return std::string(file) + " is in " + (named_folder ? "the download folder" : "Downloads") + ".";
}

std::expected<fs::path, std::string> move_to_free_name(const fs::path& staged, const fs::path& folder) {
    std::string name = staged.filename().string();
    if (name.empty()) return std::unexpected("no file name");
    // A download folder that is not there yet is made, as the person would expect.
    std::error_code made;
    fs::create_directories(folder, made);
    const std::size_t max = name_max(folder);
    for (unsigned long i = 0;; ++i) {
        fs::path target = folder / (i == 0 ? bounded_name(name, max) : numbered_name(name, i, max));
        auto [placed, error] = place(staged, target);
        if (placed == Placed::done) return target;
        if (placed == Placed::failed) return std::unexpected(errno_text(error));
    }
}

Delivery app_delivery() {
    Delivery delivery;
    delivery.notify = [](const std::string& title, const std::string& body) { platform::notify::show(title, body); };
    delivery.reveal = reveal_in_file_manager;
    return delivery;
}

void kept_here(const Delivery& delivery, const fs::path& path, const std::string& reason) {
    if (delivery.notify) delivery.notify("Download kept in the file manager", reason);
    if (delivery.reveal) delivery.reveal(path);
}

void deliver(const Delivery& delivery, const fs::path& staged) {
    auto folder = destination_folder();
    if (!folder) {
        kept_here(delivery, staged, product + " couldn't find your Downloads folder.");
        return;
    }
    std::string name = staged.filename().string();
    if (name.empty()) name = std::string(fallback_name);

    using Moved = std::expected<fs::path, std::string>;
    auto [sender, receiver] = platform::OneShot<Moved>::make();
    std::thread([sender = std::move(sender), mover = delivery.mover, staged, target = *folder]() mutable {
        try {
            sender.send(mover(staged, target));
        } catch (...) {
            // The sender goes with the thread, which the waiter reads as a stopped move.
        }
    }).detach();

    auto result = receiver.recv_for(delivery.patience);
    if (!result && result.error() == platform::OneShot<Moved>::Missing::TimedOut) {
        if (delivery.notify)
            delivery.notify("Allow " + product + " to use Downloads",
                            name + " is ready. This computer is asking whether " + product +
                                " may save to your Downloads folder: choose Allow to finish.");
        result = receiver.recv();
    }
    Moved moved = result ? std::move(*result) : Moved(std::unexpected(std::string("the move stopped")));
    if (moved) {
        std::error_code ignored;
        fs::remove(staged.parent_path(), ignored);  // only when empty
        if (delivery.notify) delivery.notify("Download finished", finished_body(moved->filename().string(), download_dir_named()));
        return;
    }
    std::cerr << "download: could not move " << staged.string() << " to " << folder->string() << " (" << moved.error()
              << ")\n";
    kept_here(delivery, staged,
              "This computer didn't let " + product + " save to Downloads, so the file is in the file manager instead.");
}

std::optional<fs::path> handle_requested(platform::App& app, const platform::DownloadRequest& request) {
    std::string name = safe_name(request.proposed.filename().string());
    const fs::path straight = request.proposed.empty() ? fs::path() : request.proposed.parent_path() / name;
    auto cache = platform::folders::cache(app.info().identifier);
    std::error_code error;
    fs::path path;
    if (cache) {
        path = staging_path(*cache, tc_agent::util::now_ms(), NEXT.fetch_add(1), name);
        fs::create_directories(path.parent_path(), error);
    }
    if (!cache || error) {
        std::string why = !cache ? cache.error() : error.message();
        std::cerr << "download: no cache folder (" << why << "); saving straight to " << straight.string() << "\n";
        if (!straight.empty()) return straight;
        auto folder = destination_folder();
        if (!folder) return std::nullopt;
        return *folder / name;
    }
    // The web view writes under the name and its own suffix until the file is whole, and a
    // name the file system refuses loses the download.
    const std::size_t max = name_max(path.parent_path());
    name = bounded_name(name, max > engine_suffix.size() ? max - engine_suffix.size() : max);
    path = path.parent_path() / name;
    auto& staged = app.state<Staged>();
    std::lock_guard hold(staged.lock);
    staged.paths.insert(path);
    return path;
}

void handle_finished(platform::App& app, const platform::DownloadFinished& finished, Delivery delivery) {
    auto& staged = app.state<Staged>();
    const fs::path path = finished.path.lexically_normal();
    bool ours = false;
    {
        std::lock_guard hold(staged.lock);
        ours = staged.paths.erase(path) > 0;
    }
    const std::string name = path.filename().string();
    if (!finished.ok) {
        std::cerr << "download: " << (ours ? name : finished.url) << " failed ("
                  << (finished.error.empty() ? std::string("no reason given") : finished.error) << ")\n";
        if (!ours) return;
        std::error_code ignored;
        fs::remove_all(path.parent_path(), ignored);
        if (delivery.notify) delivery.notify("Download failed", name + " couldn't be downloaded.");
        return;
    }
    if (!ours) return;
    std::thread([delivery = std::move(delivery), path] { deliver(delivery, path); }).detach();
}

void install(platform::App& app, platform::WindowOptions& options) {
    app.manage(std::make_shared<Staged>());
    options.on_download = [&app](platform::Window&, const platform::DownloadRequest& request) {
        return handle_requested(app, request);
    };
    options.on_download_finished = [&app](const platform::DownloadFinished& finished) {
        handle_finished(app, finished, app_delivery());
    };
}

}  // namespace tallowcreek_desktop_lib::downloads
