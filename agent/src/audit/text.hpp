#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The pieces of the canonical text, shared by the writer and the fast reader of the log so
// that both always produce the same bytes.
namespace tc_agent::audit {

// A JSON string; text that is not valid UTF-8 is written with U+FFFD in place of bad bytes.
void append_string(std::string_view text, std::string& out);
// The same for text already known to be valid UTF-8, such as a string of a parsed line.
void append_valid_string(std::string_view text, std::string& out);
void append_unsigned(std::uint64_t value, std::string& out);
void append_signed(std::int64_t value, std::string& out);
void append_double(double value, std::string& out);

// The canonical text of an entry's six hashed members into `text` (cleared first),
// `data_text` being the canonical text of its data.
void hashed_text(std::uint64_t seq, std::uint64_t at_ms, std::string_view device, std::string_view kind,
                 std::string_view data_text, std::string_view prev, std::string& text);
// SHA-256 as lower-case hex over that text.
std::string hash_of_parts(std::uint64_t seq, std::uint64_t at_ms, std::string_view device, std::string_view kind,
                          std::string_view data_text, std::string_view prev);

// The value as its line will read back: every string and key made valid UTF-8 (invalid
// bytes become U+FFFD), numbers that JSON cannot hold made null, binary made the object it
// is written as; so the entry handed back is exactly what a later reading of its line gives.
nlohmann::json valid_text(nlohmann::json value);

}  // namespace tc_agent::audit
