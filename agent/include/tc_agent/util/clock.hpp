#pragma once

#include <cstdint>

namespace tc_agent::util {

// Milliseconds since the Unix epoch by the wall clock; 0 when the clock is set before it.
std::uint64_t now_ms();

}  // namespace tc_agent::util
