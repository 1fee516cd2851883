#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tc_agent::diff {

// The line diff as unified hunks with 2 lines of context, without file header lines.
struct Unified {
    std::string hunks;
    std::size_t removed = 0;  // lines marked "-"
    std::size_t added = 0;    // lines marked "+"
};

Unified unified_diff(std::string_view old_text, std::string_view new_text);

// Just the hunks; empty when the texts are equal.
std::string unified(std::string_view old_text, std::string_view new_text);

}  // namespace tc_agent::diff
