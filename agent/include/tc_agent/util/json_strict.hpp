#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tc_agent::util {

struct JsonError {
    std::string description;  // the reader's own words, never the text it read
    std::size_t line = 0;     // 1-based
    std::size_t column = 0;   // 1-based, in bytes

    // "{description} at line {line} column {column}"
    std::string message() const;
};

// Parses JSON text keeping member order, and refuses an object that names a member twice
// (the plain reader silently keeps the last one) with "duplicate field `{name}`".
// Text that is not valid UTF-8 is refused too.
std::expected<nlohmann::ordered_json, JsonError> parse_strict(std::string_view text);

}  // namespace tc_agent::util
