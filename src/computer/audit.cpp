/*
 * Appends entries to the device log through one queue that the whole process shares under a lock.
 * A call to audit finds the data folder, reuses the queue or opens the log again, makes sure the
 * file exists with private modes, then appends. When opening fails for a reason other than I/O,
 * restart renames the log and puts a fresh one in its place before the entry is written. Errors
 * come back as sentences, not exceptions, and the caller's entry is not written on those paths.
 */
#include "tallowcreek_desktop_lib/computer/audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "tc_agent/audit/audit_queue.hpp"
#include "tc_agent/util/clock.hpp"
#include "tc_agent/util/regular_file.hpp"
#include "tc_agent/util/sha256.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::computer {
namespace {

using tc_agent::audit::AuditError;
using tc_agent::audit::AuditQueue;

constexpr std::string_view folder_name = "audit";
constexpr std::string_view log_name = "device.jsonl";
constexpr std::string_view cant_open = "The action log on this computer can't be opened: ";
constexpr std::string_view cant_write = "The action log on this computer can't be written: ";

std::mutex queue_lock;
// Guarded by queue_lock. Empty until the first successful open and again after a failed append.
std::optional<AuditQueue> open_queue;

std::string opened_error(const AuditError& error) { return std::string(cant_open) + error.message(); }

AuditError io_error(const std::filesystem::path& path, std::error_code code) {
    return AuditError::io(path.string(), code);
}

// The log and its folders are private to this user: the folders are made 0700 and an empty
// log 0600 before the agent appends to it.
void keep_private(const std::filesystem::path& log) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    // Climbs from the log's folder to the nearest one that exists. With only /home/u present, a
    // log in /home/u/a/audit collects /home/u/a/audit, then /home/u/a.
    for (auto folder = log.parent_path(); !folder.empty() && !std::filesystem::exists(folder, ec);
         folder = folder.parent_path()) {
        missing.push_back(folder);
        // The root is its own parent, so without this the climb would never end.
        if (folder == folder.parent_path()) break;
    }
    // mkdir makes one level at a time, hence the reverse order, outermost first. Folders that
    // already exist keep their modes.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
    // O_EXCL makes this fail when the name is taken, even by a symbolic link, so an existing log
    // is neither truncated nor given a new mode. A negative fd is therefore the usual result.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

// Moves a damaged log aside, starts a new one and writes why as its first entry.
std::expected<AuditQueue, std::string> restart(const std::filesystem::path& log, const std::string& device,
                                               const AuditError& damage) {
    std::string why = damage.message();
    // Read before the rename because the first entry of the new log carries the hash of these
    // bytes.
    auto old = tc_agent::util::read_regular(log);
    if (!old) return std::unexpected(opened_error(io_error(log, old.error())));
    std::string bytes = std::move(*old);

    // At clock value 5000, device.jsonl becomes device-damaged-5000.jsonl in the same folder.
    std::string kept = log.stem().string() + "-damaged-" + std::to_string(tc_agent::util::now_ms()) + ".jsonl";
    std::error_code ec;
    std::filesystem::rename(log, log.parent_path() / kept, ec);
    if (ec) return std::unexpected(opened_error(io_error(log, ec)));

    auto fresh = AuditQueue::open(log, device);
    if (!fresh) return std::unexpected(opened_error(fresh.error()));
    keep_private(log);
    // The JSON library throws when it serialises invalid UTF-8, so such a name is logged as null.
    nlohmann::json kept_as = tc_agent::util::is_valid_utf8(kept) ? nlohmann::json(kept) : nlohmann::json(nullptr);
    auto first = fresh->append("log_restarted", {{"kept_as", kept_as}, {"sha256", tc_agent::util::sha256_hex(bytes)}, {"why", why}});
    if (!first) return std::unexpected(opened_error(first.error()));
    return std::move(*fresh);
}

}  // namespace

std::string device_name() {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* value = std::getenv(name);
        if (value && tc_agent::util::is_valid_utf8(value)) return value;
    }
    return "this computer";
}

std::expected<void, std::string> audit(const desk::Host& host, std::string_view kind, nlohmann::json data) {
    // Calling an empty std::function would throw.
    if (!host.data_folder) return std::unexpected(std::string("The app's data folder is missing: it is not known"));
    auto folder = host.data_folder();
    if (!folder) return std::unexpected("The app's data folder is missing: " + folder.error());
    auto log = *folder / folder_name / log_name;
    std::string device = device_name();

    // Taken after the host's callback has run, and held through opening, restarting and appending,
    // so entries from several threads go in one after another.
    std::lock_guard lock(queue_lock);
    std::error_code ec;
    // Any error while looking counts as gone and leads to a reopen. Links are not followed, so a
    // dangling one still counts as there.
    bool still_there = std::filesystem::symlink_status(log, ec).type() != std::filesystem::file_type::not_found && !ec;
    if (!open_queue || open_queue->path != log || !still_there) {
        auto opened = AuditQueue::open(log, device);
        // An I/O failure leaves the log where it is; other open errors set it aside.
        if (!opened && opened.error().is_io()) return std::unexpected(opened_error(opened.error()));
        if (!opened) {
            auto restarted = restart(log, device, opened.error());
            if (!restarted) return std::unexpected(restarted.error());
            opened = std::move(*restarted);
        }
        open_queue = std::move(*opened);
    }
    open_queue->device = device;

    keep_private(log);
    auto appended = open_queue->append(std::string(kind), std::move(data));
    if (!appended) {
        // Dropping the queue makes the next call open the log again instead of going on with this
        // one's state.
        open_queue.reset();
        return std::unexpected(std::string(cant_write) + appended.error().message());
    }
    return {};
}

}  // namespace tallowcreek_desktop_lib::computer
