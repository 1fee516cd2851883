#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tc_agent::audit {

// The `prev` of a log's first entry.
inline constexpr std::string_view zero_hash = "0000000000000000000000000000000000000000000000000000000000000000";

// One line of the action log. The member order is the key order of the written line.
struct Entry {
    std::uint64_t seq = 0;    // position in the log, from 0
    std::uint64_t at_ms = 0;  // wall clock at the append, ms since 1970 (0 before that)
    std::string device;
    std::string kind;
    nlohmann::json data;
    std::string prev;  // `hash` of the entry before, or zero_hash
    std::string hash;  // 64 lower-case hex digits of SHA-256 over the canonical text

    friend bool operator==(const Entry&, const Entry&) = default;
};

// Appends the canonical text of `value`: object members sorted by the bytes of their keys,
// at every depth; arrays in order; no white space; integers as plain digits; other numbers
// as the shortest decimal that reads back as the same double, always with a "." or an
// exponent so that they read back as non-integers ("-0.0", "1.5e-7", "1e20"); non-finite
// numbers as null, since JSON cannot hold them; strings as valid UTF-8 (invalid bytes
// become U+FFFD) with only ", \ and control characters escaped.
void canonical(const nlohmann::json& value, std::string& out);

// SHA-256 over the canonical text of the entry's six members other than `hash`,
// as 64 lower-case hex digits.
std::string hash_of(const Entry& entry);

// The entry as one compact line in field order, without its "\n". `data` is written in
// its canonical text, so the line reads back to an entry with the same hash.
std::string write_line(const Entry& entry);

// Reads one line (without its line end) as an entry: an object with the seven members
// (others ignored), or an array of the seven values in field order. A member named twice,
// at any depth, is refused. The error is the reader's message with its position,
// "... at line 1 column N".
std::expected<Entry, std::string> read_line(std::string_view line);

}  // namespace tc_agent::audit
