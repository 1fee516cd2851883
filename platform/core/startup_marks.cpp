/*
 * Prints a phase name and the monotonic time in milliseconds to stderr, provided TC_STARTUP_MARKS
 * was set, even to nothing, at the first call.
 */
#include "platform/startup_marks.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

void startup_mark(std::string_view phase) {
    static const bool wanted = std::getenv("TC_STARTUP_MARKS") != nullptr;
    if (!wanted) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    std::fprintf(stderr, "startup %.*s %.3f\n", static_cast<int>(phase.size()), phase.data(), ms);
}

}  // namespace platform
