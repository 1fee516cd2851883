/*
 * Words pieces of error messages: text in quotes with its control characters made visible, and the
 * complaint about a word that isn't among the expected ones.
 */
#include "tc_agent/util/json_words.hpp"

#include <cstdio>

namespace tc_agent::json_words {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            // The cast matters where `char` is signed: bytes from 0x80 up would count as below
            // 0x20, and UTF-8 text would be escaped instead of copied.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> words) {
    std::string out = "unknown variant `" + std::string(got) + "`, expected ";
    if (words.size() == 0) return out + "nothing";
    if (words.size() == 1) return out + "`" + std::string(*words.begin()) + "`";
    out += "one of ";
    bool first = true;
    for (auto w : words) {
        if (!first) out += ", ";
        first = false;
        out += "`" + std::string(w) + "`";
    }
    return out;
}

}  // namespace tc_agent::json_words
