#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace tc_agent::command {

// The combined output of one run, shared by the run and its two readers and freed when the
// last of them lets go. Kept between `keep` and `high` bytes so memory stays bounded.
struct Output {
    static constexpr std::size_t keep = 30'000;
    static constexpr std::size_t high = 60'000;

    std::mutex lock;
    std::string bytes;
    bool dropped = false;
    int readers_done = 0;
    std::condition_variable reader_done;

    void append(const char* data, std::size_t size);
    void finish_reader();
    // Waits until both readers are done or `grace` has passed; late readers end on their own.
    void wait_for_readers(std::chrono::milliseconds grace);
    // The last `keep` bytes as UTF-8, and whether anything before them was lost.
    std::pair<std::string, bool> take();
};

// Reads `fd` to its end (or a read error) into `out`, then closes it.
void read_into(int fd, std::shared_ptr<Output> out);

}  // namespace tc_agent::command
