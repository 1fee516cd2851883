/*
 * Cuts text into views that keep their line feed: "a\nb" gives "a\n" and "b", empty text gives
 * none, and the caller's text must outlive the views.
 */
#include <cstring>

#include "tc_agent/diff/changes.hpp"

namespace tc_agent::diff {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    const char* at = text.data();
    const char* end = at + text.size();
    while (at != end) {
        const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        const char* next = feed ? static_cast<const char*>(feed) + 1 : end;
        lines.emplace_back(at, static_cast<std::size_t>(next - at));
        at = next;
    }
    return lines;
}

}  // namespace tc_agent::diff
