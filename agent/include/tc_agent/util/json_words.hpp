#pragma once

// The reader's words for values that do not fit, shared by the agent's JSON readers and the
// reader of computer.json, so the person always meets the same phrasing:
// "invalid type: integer `5`, expected a string".

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tc_agent::json_words {

// A text as a quoted literal with its control characters escaped.
std::string quoted(std::string_view text);

// The short description of a value: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
template <class J>
std::string found(const J& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + json_words::quoted(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unknown value";
    }
}

inline std::string invalid_type_text(std::string_view what, std::string_view expected) {
    return "invalid type: " + std::string(what) + ", expected " + std::string(expected);
}

template <class J>
std::string invalid_type(const J& value, std::string_view expected) {
    return invalid_type_text(found(value), expected);
}

inline std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// "unknown variant `Look`, expected one of `look`, `change`, `full`"
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> words);

// The name the reader gives an unsigned 64-bit number in its messages.
inline constexpr std::string_view u64_name = "u64";

// An unsigned 64-bit number: fractions and non-numbers are of the wrong type, negative and
// too large numbers are invalid values.
template <class J>
std::optional<std::string> read_u64(const J& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.template get<std::uint64_t>();
        return std::nullopt;
    }
    // Values built in code rather than parsed hold small numbers as signed.
    if (value.is_number_integer() && value.template get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(value.template get<std::int64_t>());
        return std::nullopt;
    }
    if (value.is_number_integer()) return "invalid value: " + found(value) + ", expected " + std::string(u64_name);
    if (value.is_number_float()) {
        // A whole number outside 64 bits reaches us as a float: it is out of range, not a fraction.
        double number = value.template get<double>();
        // A number just below the smallest 64-bit integer becomes that integer as a float.
        if (number >= 18446744073709551616.0 || number <= -9223372036854775808.0)
            return "invalid value: " + found(value) + ", expected " + std::string(u64_name);
    }
    return invalid_type(value, u64_name);
}

}  // namespace tc_agent::json_words
