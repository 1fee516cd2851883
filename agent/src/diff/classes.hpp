#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tc_agent::diff::detail {

using LineHash = std::uint64_t (*)(std::string_view);

// A fixed, seedless hash of a line's bytes.
std::uint64_t line_hash(std::string_view line);

// The lines of both sides as small integers, so that the search compares numbers instead
// of bytes. Equal lines share a number and different lines never do, whatever the hash
// gives: it only says where to look, the bytes decide. Numbers count from 0 in the order
// in which the lines first appear, the old side read first.
struct LineClasses {
    std::vector<std::uint32_t> ids;  // the old side's lines, then the new side's
    std::size_t old_size = 0;
    std::uint32_t count = 0;  // distinct lines

    std::span<const std::uint32_t> old_ids() const { return std::span(ids).first(old_size); }
    std::span<const std::uint32_t> new_ids() const { return std::span(ids).subspan(old_size); }
};

LineClasses number_lines(std::span<const std::string_view> old_lines,
                         std::span<const std::string_view> new_lines);
// The same with another hash, which may be as poor as it likes.
LineClasses number_lines(std::span<const std::string_view> old_lines,
                         std::span<const std::string_view> new_lines, LineHash hash);

}  // namespace tc_agent::diff::detail
