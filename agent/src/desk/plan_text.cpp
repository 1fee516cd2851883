#include <cstdlib>
#include <cstdio>

#include "tc_agent/desk/plan.hpp"
#include "tc_agent/diff/unified.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/sha256.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view line_break = " \u21a9\n";
// A long line is broken after this many characters at the latest, or after a space once
// it has run this far.
constexpr std::size_t break_every = 160;
constexpr std::size_t break_at_space = 61;

bool same_optional_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || paths::same_path(*a, *b);
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char byte : text) count += is_continuation(byte) ? 0 : 1;
    return count;
}

// Bytes of the character that starts at `at`, never past the end.
std::size_t char_length(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && is_continuation(text[end])) ++end;
    return end - at;
}

bool ends_line(char c) { return c == '\n' || c == '\r'; }

void break_line(std::string_view line, std::string& out) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t length = char_length(line, at);
        std::string_view c = line.substr(at, length);
        out += c;
        at += length;
        ++count;
        bool next_in_line = at < line.size() && !ends_line(line[at]);
        bool code_mark = c == ">" || c == "{" || c == "}" || c == ";";
        if (!ends_line(c.front()) && next_in_line &&
            (code_mark || count >= break_every || (c == " " && count >= break_at_space))) {
            out += line_break;
            count = 0;
        }
    }
}

// Lines split at "\n", a "\r" before it and the ending not counted.
bool has_long_line(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? text.size() : end;
        std::size_t length = stop - start;
        if (end != std::string_view::npos && length > 0 && text[stop - 1] == '\r') --length;
        if (length > longest_diff_line) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool operator==(const Plan& a, const Plan& b) {
    return a.kind == b.kind && a.title == b.title && paths::same_path(a.path, b.path) &&
           same_optional_path(a.to, b.to) && a.detail == b.detail && paths::same_path(a.root, b.root) &&
           paths::same_path(a.place, b.place) && a.sha == b.sha && a.may_remember == b.may_remember;
}

std::string sha(std::string_view bytes) { return util::sha256_hex(bytes); }

std::string clip(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);
    std::size_t cut = util::utf8_floor(text, n);
    std::string out(text.substr(0, cut));
    out += "\n\u2026 and " + std::to_string(characters(text.substr(cut))) + " more characters";
    return out;
}

std::string pieces(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, stop - start);
        if (line.size() <= longest_diff_line) {
            out += line;
        } else {
            break_line(line, out);
        }
        start = stop;
    }
    return out;
}

std::string line_diff(std::string_view old_text, std::string_view new_text) {
    if (has_long_line(old_text) || has_long_line(new_text)) return diff::unified(pieces(old_text), pieces(new_text));
    return diff::unified(old_text, new_text);
}

}  // namespace tc_agent::desk
