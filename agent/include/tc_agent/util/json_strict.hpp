#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// A document read from a peer that may be hostile.
struct Bounded {
    nlohmann::ordered_json value;
    // JSON pointers ("/limits/level") of members whose name stood twice in its object; the
    // last one is kept.
    std::vector<std::string> repeated;

    // Whether a member repeats at `pointer` or anywhere inside it.
    bool repeats_within(std::string_view pointer) const;
};

// Parses JSON text keeping member order, and refuses text nested more than `max_depth`
// arrays and objects deep before it builds anything, so that whatever is done with the
// document later (copying, printing) stays shallow. Repeated members are listed, not refused,
// for the caller to hold against the parts it reads strictly.
std::expected<Bounded, JsonError> parse_bounded(std::string_view text, std::size_t max_depth);

}  // namespace tc_agent::util
