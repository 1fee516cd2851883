/*
 * Keeps an append-only log in which each entry carries the hash of the one before it. Opening
 * replays the file through Reader, which checks each line and moves next_seq and last_hash
 * forward, so the queue ends up at the position where the next entry belongs. Appending builds an
 * entry from that position, writes it as one line, syncs it and only then advances the position.
 * Open must therefore succeed before append can continue an existing log.
 */
#include "tc_agent/audit/audit_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "audit/fast_line.hpp"
#include "audit/text.hpp"
#include "tc_agent/util/clock.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/regular_file.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::audit {
namespace {

using util::Fd;

// Call it straight after the failed system call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return last_error();
    }
    return {};
}

// A new name only lasts a crash once the folder that holds it is synced.
std::error_code sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    return sync(fd.get());
}

// mkdir -p, syncing the folder above each folder it makes.
std::error_code make_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (errno != ENOENT) return last_error();
    auto parent = folder.parent_path();
    // The root is its own parent, so this test ends the recursion there; a relative path ends it
    // at the empty path above.
    if (parent != folder) {
        if (auto error = make_folders(parent)) return error;
    }
    if (::mkdir(folder.c_str(), 0777) != 0) {
        // Someone else may have made the folder since the stat, which is as good as making it
        // here.
        if (errno != EEXIST) return last_error();
        return {};
    }
    return sync_folder(parent);
}

// Checks lines in file order against the queue's position and advances it by one for each entry
// accepted. The parser and hash string are kept between lines to reuse their memory.
struct Reader {
    explicit Reader(AuditQueue& opened) : queue(opened) {}

    AuditQueue& queue;
    std::uint64_t line_number = 0;
    simdjson::dom::parser parser;
    std::string hash;

    std::optional<AuditError> line(std::string_view text) {
        // Blank lines count too, so a reported number matches the line in the file.
        ++line_number;
        // Nearly every line is an intact entry, and a log of many of them must open fast.
        if (!text.empty() && (text.front() == '{' || text.front() == '[') &&
            continues_chain(parser, text, queue.next_seq, queue.last_hash, hash)) {
            // A line that fails the quick check is not yet an error: the slower steps below either
            // accept it or find out what is wrong.
            queue.last_hash.swap(hash);
            ++queue.next_seq;
            return std::nullopt;
        }
        // The offset counts from 0 and the column from 1, so a bad byte at offset 4 is reported as
        // column 5.
        if (auto bad = util::first_invalid_utf8(text); bad != std::string_view::npos)
            return AuditError::bad_line(line_number, "stream did not contain valid UTF-8 at line 1 column " +
                                                         std::to_string(bad + 1));
        if (util::trim_white(text).empty()) return std::nullopt;
        auto entry = read_line(text);
        if (!entry) return AuditError::bad_line(line_number, std::move(entry.error()));
        // The error names the entry that was expected, not the one found: with next_seq at 7, a
        // line holding entry 9 is reported as a break at entry 7.
        if (entry->seq != queue.next_seq || entry->prev != queue.last_hash || hash_of(*entry) != entry->hash)
            return AuditError::chain(queue.next_seq);
        queue.last_hash = std::move(entry->hash);
        ++queue.next_seq;
        return std::nullopt;
    }
};

}  // namespace

std::expected<AuditQueue, AuditError> AuditQueue::open(std::filesystem::path path, std::string device) {
    AuditQueue queue{std::move(path), std::move(device)};
    auto fail = [&](std::error_code error) { return std::unexpected(AuditError::io(queue.path.string(), error)); };

    auto opened = util::open_regular(queue.path);
    // A log that does not exist yet is an empty one; append creates the file.
    if (!opened && opened.error() == std::errc::no_such_file_or_directory) return queue;
    if (!opened) return fail(opened.error());
    Fd fd = std::move(opened->fd);

    Reader reader(queue);
    std::string pending;
    char buffer[8192];
    char last_byte = '\n';
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (n == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        last_byte = chunk.back();
        for (auto end = chunk.find('\n'); end != std::string_view::npos; end = chunk.find('\n')) {
            std::string_view text = chunk.substr(0, end);
            // A line can span reads: of a 10000-byte line, up to 8192 bytes wait in pending until
            // the rest arrives. The text may then view pending, so pending is cleared only after
            // the line was checked.
            if (!pending.empty()) {
                pending.append(text);
                text = pending;
            }
            if (text.ends_with('\r')) text.remove_suffix(1);
            if (auto error = reader.line(text)) return std::unexpected(std::move(*error));
            pending.clear();
            chunk.remove_prefix(end + 1);
        }
        pending.append(chunk);
    }
    if (!pending.empty()) {
        if (auto error = reader.line(pending)) return std::unexpected(std::move(*error));
    }
    // The last line may be a whole entry without its "\n"; append then writes one first. An empty
    // file keeps the initial '\n' and needs none.
    queue.unterminated = last_byte != '\n';
    return queue;
}

std::expected<Entry, AuditError> AuditQueue::append(std::string kind, nlohmann::json data) {
    auto fail = [&](std::error_code error) { return std::unexpected(AuditError::io(path.string(), error)); };

    // Device and kind are made valid UTF-8 before hashing, so the hash covers the text that is
    // written and open does not refuse the line for its bytes.
    Entry entry{next_seq, util::now_ms(), util::lossy_utf8(device), util::lossy_utf8(kind), valid_text(std::move(data)),
                last_hash, {}};
    entry.hash = hash_of(entry);
    // One write for the whole line and its "\n", so a crash can tear this entry but never
    // join it to the next one.
    std::string bytes = unterminated ? "\n" : "";
    bytes += write_line(entry);
    bytes += '\n';

    auto folder = path.parent_path();
    if (auto error = make_folders(folder)) return fail(error);

    bool created = false;
    // Tried without O_CREAT first, so that created is true only when the O_EXCL open below made
    // the file and its folder needs a sync. If another process makes it in between, EEXIST leads
    // back to opening the existing file.
    auto opened = util::open_regular(path, O_WRONLY | O_APPEND);
    if (!opened && opened.error() == std::errc::no_such_file_or_directory) {
        Fd made(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        created = static_cast<bool>(made);
        if (made) opened = util::Opened{std::move(made), {}};
        else if (errno == EEXIST) opened = util::open_regular(path, O_WRONLY | O_APPEND);
        else opened = std::unexpected(last_error());
    }
    if (!opened) return fail(opened.error());
    const Fd fd = std::move(opened->fd);
    if (auto error = util::write_all(fd.get(), bytes)) return fail(error);
    if (auto error = sync(fd.get())) return fail(error);
    if (created) {
        if (auto error = sync_folder(folder)) return fail(error);
    }

    // Reached only after every write and sync succeeded; an earlier return leaves the position
    // unchanged.
    next_seq = entry.seq + 1;
    last_hash = entry.hash;
    unterminated = false;
    return entry;
}

}  // namespace tc_agent::audit
