#include "tallowcreek_desktop_lib/maps/form.hpp"

#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::maps {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" as a space and "%XX" as its byte; a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return tc_agent::util::lossy_utf8(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const auto piece = query.substr(start, end - start);
        if (!piece.empty()) {
            const auto equals = piece.find('=');
            if (equals == std::string_view::npos)
                pairs.emplace_back(form_decode(piece), std::string());
            else
                pairs.emplace_back(form_decode(piece.substr(0, equals)), form_decode(piece.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (kept) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::optional<std::string> param(const Url& url, std::string_view name) {
    if (!url.query) return std::nullopt;
    for (auto& [key, value] : form_pairs(*url.query)) {
        if (key != name) continue;
        if (tc_agent::util::trim_white(value).empty()) return std::nullopt;
        return std::move(value);
    }
    return std::nullopt;
}

std::string percent_decode(std::string_view segment) {
    const std::string pair = "x=" + std::string(segment);
    auto pairs = form_pairs(pair);
    if (pairs.empty()) return std::string(segment);
    return std::move(pairs.front().second);
}

}  // namespace tallowcreek_desktop_lib::maps
