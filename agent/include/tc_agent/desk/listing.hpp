#pragma once

// Listing one folder and searching folders for files, as Desk::list and Desk::find do.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tc_agent/desk/desk.hpp"

namespace tc_agent::desk {

inline constexpr std::size_t largest_listing = 500;      // entries of one listing
inline constexpr std::size_t largest_found = 200;        // found files of one search
inline constexpr std::chrono::seconds longest_search{20};
inline constexpr std::size_t largest_unsearched = 60;    // paths in "not_searched_inside"
inline constexpr std::uint64_t largest_searched = 2'097'152;  // bytes of a file searched for a phrase
inline constexpr std::size_t longest_line = 300;         // bytes of a found "line"

// True for folder names a search never enters: hidden ones, build, cache and system folders.
bool skip_dir(std::string_view name);

// A file time as whole milliseconds since 1970-01-01 UTC; 0 before that.
std::uint64_t ms(const struct timespec& time);

// The clock a search measures its time limit with; tests pass one that runs faster.
using SearchClock = std::function<std::chrono::steady_clock::time_point()>;

// Desk::find with the clock given.
nlohmann::json find(const Desk& desk, const std::vector<std::filesystem::path>& starts, std::string_view name,
                    std::string_view text, const std::atomic<bool>& cancel, const SearchClock& now);

}  // namespace tc_agent::desk
