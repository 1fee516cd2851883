#pragma once

// The search of the opened folders for company files to set up from, as Desk::scan does it:
// breadth first, each folder once, never into packages, software projects or program
// folders, bounded by time and by rows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tc_agent/desk/desk.hpp"

namespace tc_agent::desk {

inline constexpr std::size_t largest_scan = 20'000;  // rows of one scan
inline constexpr std::chrono::seconds longest_scan{60};

struct ScanRow {
    std::string path;  // the "~" form
    std::uint64_t bytes = 0;
    std::uint64_t changed = 0;  // ms since 1970, 0 when not known
    bool shut = false;          // a file of passwords or keys, by its name
};

struct Scan {
    std::vector<ScanRow> files;
    std::uint64_t folders = 0;   // folders listed
    std::uint64_t seen = 0;      // files looked at
    std::uint64_t closed = 0;    // folders that could not be read
    std::uint64_t projects = 0;  // folders skipped as software projects
    bool more = false;           // stopped early by a limit
};

// True for the lower-case extensions of the files a set-up reads.
bool setup_type(std::string_view lower_ext);

// The scan's answer, members in their fixed order.
nlohmann::ordered_json write_json(const Scan& scan);

// The clock a scan measures its time limit with; tests pass one that runs faster.
using ScanClock = std::function<std::chrono::steady_clock::time_point()>;

// Desk::scan with the clock and the row limit given.
Scan scan(const Desk& desk, const ScanClock& now, std::size_t most_rows);

}  // namespace tc_agent::desk
