/*
 * Parses semantic versions and orders them by precedence, which decides whether a release counts
 * as newer. Parsing is strict apart from an optional leading "v": malformed text gives nullopt,
 * not a partial version. The ordering relies on that strictness, since pre-release identifiers are
 * kept as text and their numbers are compared by length.
 */
#include "tallowcreek_desktop_lib/updates/version.hpp"

#include <algorithm>
#include <charconv>

namespace tallowcreek_desktop_lib::updates {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Refuses leading zeros, so "0" passes and "01" doesn't, and refuses values too large for unsigned
// long, which from_chars reports as an error.
std::optional<unsigned long> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and empty text gives one empty part. The
// callers count on this to refuse stray dots. The parts are views into the given text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        // Without leading zeros the longer number is the larger, so "10" beats "9" although it
        // sorts first as text. Equal lengths compare digit by digit.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
    if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // Build metadata is cut off before the dash is looked for, because it may hold dashes itself:
    // 1.2.3+a-b has no pre-release. It is checked and then dropped, so it plays no part in the
    // ordering.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // Only all-digit parts have to pass as numbers: "rc.01" is refused, "rc.01a" is
            // accepted.
            if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A version without a pre-release ranks above the same one with it: 1.0.0 is newer than
    // 1.0.0-rc.1.
    if (pre.empty() || other.pre.empty()) return other.pre.size() == pre.size() ? std::strong_ordering::equal
                                                  : pre.empty() ? std::strong_ordering::greater
                                                                : std::strong_ordering::less;
    for (std::size_t i = 0; i < pre.size() && i < other.pre.size(); ++i)
        if (auto c = compare_identifier(pre[i], other.pre[i]); c != 0) return c;
    // All shared identifiers are equal here, so the longer list wins: rc.1 comes before rc.1.1.
    return pre.size() <=> other.pre.size();
}

}  // namespace tallowcreek_desktop_lib::updates
