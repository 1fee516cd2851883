/*
 * Collects one run's output from two reader threads into a shared buffer of bounded size. Each
 * thread appends in read_into until its descriptor ends and then counts itself done; the run waits
 * for both, up to a limit, before it takes the tail.
 */
#include "command/output.hpp"

#include <unistd.h>

#include <cerrno>

#include "tc_agent/util/utf8.hpp"

namespace tc_agent::command {

void Output::append(const char* data, std::size_t size) {
    std::lock_guard guard(lock);
    bytes.append(data, size);
    // Cutting only past `high` spares moving the text on every append: at 60,001 bytes the first
    // 30,001 go.
    if (bytes.size() > high) {
        bytes.erase(0, bytes.size() - keep);
        dropped = true;
    }
}

std::pair<std::string, bool> Output::take() {
    std::lock_guard guard(lock);
    std::string_view tail = bytes;
    if (tail.size() > keep) tail.remove_prefix(tail.size() - keep);
    return {util::lossy_utf8(tail), bytes.size() > keep || dropped};
}

void read_into(int fd, std::shared_ptr<Output> out) {
    char chunk[8192];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out->append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    out->finish_reader();
}

void Output::finish_reader() {
    {
        std::lock_guard guard(lock);
        ++readers_done;
    }
    reader_done.notify_all();
}

void Output::wait_for_readers(std::chrono::milliseconds grace) {
    std::unique_lock guard(lock);
    reader_done.wait_for(guard, grace, [this] { return readers_done >= 2; });
}

}  // namespace tc_agent::command
