#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tc_agent::diff {

// One run of lines that differ: `old_count` lines of the old text starting at line
// `old_start` give way to `new_count` lines of the new text starting at `new_start`.
// Lines are counted from 0; the lines between two runs are the same on both sides.
struct Change {
    std::size_t old_start = 0;
    std::size_t old_count = 0;
    std::size_t new_start = 0;
    std::size_t new_count = 0;

    friend bool operator==(const Change&, const Change&) = default;
};

// The text's lines, each keeping its "\n"; only the last may lack one. An empty text
// has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The runs that turn the old lines into the new ones, in order. The result is the same
// for the same input every time. Unless the inputs are so unlike that the search would
// grow too costly, it is a shortest one (fewest lines removed plus added); past that
// bound the search settles for a longer but still exact set of runs.
std::vector<Change> changes(std::span<const std::string_view> old_lines,
                            std::span<const std::string_view> new_lines);
std::vector<Change> changes(std::string_view old_text, std::string_view new_text);

}  // namespace tc_agent::diff
