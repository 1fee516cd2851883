#pragma once

#include <string>
#include <string_view>

namespace tc_agent::util {

bool is_valid_utf8(std::string_view bytes);

// Offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view bytes);

// Valid UTF-8 made from any bytes: each maximal invalid subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Length of the longest prefix of `bytes` no longer than `limit` that ends on a character
// boundary of valid UTF-8 (so cutting there never splits a character).
std::size_t utf8_floor(std::string_view bytes, std::size_t limit);

}  // namespace tc_agent::util
