#pragma once

// Start-up phases for bench/startup: with TC_STARTUP_MARKS set, each mark is one line on
// standard error, "startup {phase} {ms}", the time on the monotonic clock in milliseconds.

#include <string_view>

namespace platform {

void startup_mark(std::string_view phase);

}  // namespace platform
