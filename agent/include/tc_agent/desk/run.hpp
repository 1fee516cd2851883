#pragma once

// The limits of carrying out a call.

#include <cstddef>
#include <cstdint>

namespace tc_agent::desk {

inline constexpr std::uint64_t largest_read = 20'971'520;  // bytes of a file `read` returns
inline constexpr std::size_t read_page = 60'000;           // characters of text per `read`
inline constexpr std::uint64_t default_run_seconds = 120;  // when a run asks for 0
inline constexpr std::uint64_t longest_run_seconds = 900;

// The time limit of a run that asked for `seconds`.
constexpr std::uint64_t run_seconds(std::uint64_t seconds) {
    if (seconds == 0) return default_run_seconds;
    return seconds < longest_run_seconds ? seconds : longest_run_seconds;
}

}  // namespace tc_agent::desk
