#pragma once

#include <string>
#include <string_view>

namespace tc_agent::util {

// Full Unicode lower-case mapping (one-to-many mappings and final sigma included).
// Input that is not valid UTF-8 is made valid first.
std::string lower(std::string_view utf8);

// ASCII-only lower case; other bytes are kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Unicode White_Space removed from the ends.
std::string_view trim_white(std::string_view utf8);
std::string_view trim_white_end(std::string_view utf8);

}  // namespace tc_agent::util
