#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <cstdio>

#include "audit/text.hpp"
#include "tc_agent/audit/entry.hpp"
#include "tc_agent/util/sha256.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::audit {
namespace {

// Whether any of the eight bytes is a control character, a quotation mark or a backslash:
// the bytes that are escaped. Exact for the word as a whole, which is all that is asked.
bool any_escaped(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t control = (word - 0x20 * ones) & ~word & highs;
    return (control | zero_byte(word ^ ('"' * ones)) | zero_byte(word ^ ('\\' * ones))) != 0;
}

template <typename Int>
void append_integer(Int value, std::string& out) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

}  // namespace

// Quotation mark, backslash and control characters are escaped; every other byte,
// non-ASCII included, is copied in runs, eight bytes at a time where none is escaped.
void append_valid_string(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (!any_escaped(word)) {
                i += 7;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, run);
    out.push_back('"');
}

void append_string(std::string_view text, std::string& out) {
    if (util::is_valid_utf8(text)) return append_valid_string(text, out);
    append_valid_string(util::lossy_utf8(text), out);
}

void append_unsigned(std::uint64_t value, std::string& out) { append_integer(value, out); }
void append_signed(std::int64_t value, std::string& out) { append_integer(value, out); }

// Shortest round-trip digits, written so they read back as a non-integer: a "." or an
// exponent is always present (so -0.0 keeps its sign), and the exponent carries neither
// "+" nor leading zeros.
void append_double(double value, std::string& out) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[40];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    auto e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    out += text.substr(0, e + 1);
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
        if (exponent.front() == '-') out.push_back('-');
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
}

void canonical(const nlohmann::json& value, std::string& out) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        // The object's own map already orders keys by their bytes.
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            append_string(it.key(), out);
            out.push_back(':');
            canonical(it.value(), out);
        }
        out.push_back('}');
        return;
    }
    case Type::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            canonical(element, out);
        }
        out.push_back(']');
        return;
    }
    case Type::string: return append_string(value.get_ref<const std::string&>(), out);
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: return append_integer(value.get<std::int64_t>(), out);
    case Type::number_unsigned: return append_integer(value.get<std::uint64_t>(), out);
    case Type::number_float: return append_double(value.get<double>(), out);
    case Type::binary: {
        // Never produced by reading; written the way the JSON library shows it, so the
        // text still reads back to the same canonical form.
        const auto& binary = value.get_binary();
        nlohmann::json bytes = nlohmann::json::array();
        for (auto byte : binary) bytes.push_back(byte);
        nlohmann::json subtype = binary.has_subtype() ? nlohmann::json(binary.subtype()) : nlohmann::json();
        nlohmann::json shown = {{"bytes", std::move(bytes)}, {"subtype", std::move(subtype)}};
        return canonical(shown, out);
    }
    case Type::null:
    case Type::discarded: out += "null"; return;
    }
}

void hashed_text(std::uint64_t seq, std::uint64_t at_ms, std::string_view device, std::string_view kind,
                 std::string_view data_text, std::string_view prev, std::string& text) {
    // The six members in their sorted order: at_ms, data, device, kind, prev, seq.
    text.clear();
    text.reserve(data_text.size() + device.size() + kind.size() + prev.size() + 96);
    text += "{\"at_ms\":";
    append_integer(at_ms, text);
    text += ",\"data\":";
    text += data_text;
    text += ",\"device\":";
    append_string(device, text);
    text += ",\"kind\":";
    append_string(kind, text);
    text += ",\"prev\":";
    append_string(prev, text);
    text += ",\"seq\":";
    append_integer(seq, text);
    text += '}';
}

std::string hash_of_parts(std::uint64_t seq, std::uint64_t at_ms, std::string_view device, std::string_view kind,
                          std::string_view data_text, std::string_view prev) {
    std::string text;
    hashed_text(seq, at_ms, device, kind, data_text, prev, text);
    return util::sha256_hex(text);
}

std::string hash_of(const Entry& entry) {
    std::string data_text;
    canonical(entry.data, data_text);
    return hash_of_parts(entry.seq, entry.at_ms, entry.device, entry.kind, data_text, entry.prev);
}

std::string write_line(const Entry& entry) {
    std::string line;
    line.reserve(256);
    line += "{\"seq\":";
    append_integer(entry.seq, line);
    line += ",\"at_ms\":";
    append_integer(entry.at_ms, line);
    line += ",\"device\":";
    append_string(entry.device, line);
    line += ",\"kind\":";
    append_string(entry.kind, line);
    line += ",\"data\":";
    canonical(entry.data, line);
    line += ",\"prev\":";
    append_string(entry.prev, line);
    line += ",\"hash\":";
    append_string(entry.hash, line);
    line += '}';
    return line;
}

nlohmann::json valid_text(nlohmann::json value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::string: {
        auto& text = value.get_ref<std::string&>();
        if (!util::is_valid_utf8(text)) text = util::lossy_utf8(text);
        return value;
    }
    case Type::array:
        for (auto& element : value) element = valid_text(std::move(element));
        return value;
    case Type::object: {
        nlohmann::json object = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto& key = it.key();
            object[util::is_valid_utf8(key) ? key : util::lossy_utf8(key)] = valid_text(std::move(it.value()));
        }
        return object;
    }
    case Type::number_float:
        if (!std::isfinite(value.get<double>())) return nullptr;
        return value;
    case Type::binary: {
        std::string text;
        canonical(value, text);
        return nlohmann::json::parse(text);
    }
    default: return value;
    }
}

}  // namespace tc_agent::audit
