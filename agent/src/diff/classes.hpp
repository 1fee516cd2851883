#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tc_agent::diff::detail {

// Numbers the distinct lines of both sides, so that the search compares small integers
// instead of bytes. Lines are told apart by hash first, then byte for byte, so two
// different lines never share a number.
class LineClasses {
public:
    // Room for `lines` distinct lines without growing.
    explicit LineClasses(std::size_t lines);

    std::vector<std::uint32_t> number(std::span<const std::string_view> lines);
    std::size_t size() const { return lines_.size(); }

private:
    std::uint32_t find_or_add(std::string_view line);
    void grow();

    std::vector<std::string_view> lines_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint32_t> slots_;  // 0 is empty, else class number + 1
};

std::uint64_t line_hash(std::string_view line);

}  // namespace tc_agent::diff::detail
