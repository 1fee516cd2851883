/*
 * Reads the system's wall clock as whole milliseconds since its epoch, giving 0 for earlier times.
 */
#include "tc_agent/util/clock.hpp"

#include <chrono>

namespace tc_agent::util {

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tc_agent::util
