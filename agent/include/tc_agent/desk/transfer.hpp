#pragma once

// Copy, move and delete as Desk::run carries them out.

#include <cstdint>

#include "tc_agent/desk/desk.hpp"

namespace tc_agent::desk {

// Shared by the whole walk of one copy.
struct CopyCounts {
    std::uint64_t files = 0;
    std::uint64_t left_out = 0;
};

inline constexpr std::uint64_t largest_copy = 5000;         // files of one copy
inline constexpr std::uint64_t largest_checked = 20'971'520;  // bytes read to check a file before it is copied

}  // namespace tc_agent::desk
