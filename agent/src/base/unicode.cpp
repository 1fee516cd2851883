/*
 * Changes case and trims white space in UTF-8 text. The ASCII functions change single bytes and
 * leave those from 0x80 up alone; `lower` uses that path for pure ASCII and otherwise goes to
 * UTF-16 and back through ICU. The trim functions return views into the caller's text, which must
 * outlive them.
 */
#include "tc_agent/util/unicode.hpp"

// ICU's character macros cast in the C style.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "tc_agent/util/utf8.hpp"

namespace tc_agent::util {
namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Reports no error: when an ICU step fails, the repaired text comes back with its case unchanged.
std::string lower(std::string_view utf8) {
    if (is_ascii(utf8)) return ascii_lower(utf8);
    std::string valid = lossy_utf8(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so this cannot overflow.
    std::vector<UChar> wide(valid.size() + 1);
    int32_t wide_len = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, valid.data(),
                  static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status)) return valid;
    // Lower-casing can grow a string (İ becomes two code units), so size the buffer by asking.
    std::vector<UChar> low(static_cast<std::size_t>(wide_len) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t low_len = u_strToLower(low.data(), static_cast<int32_t>(low.size()), wide.data(), wide_len, "", &status);
    // On overflow ICU still returns the full length, so one retry is enough. The status must be
    // reset first, because ICU calls do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        low.resize(static_cast<std::size_t>(low_len) + 1);
        status = U_ZERO_ERROR;
        low_len = u_strToLower(low.data(), static_cast<int32_t>(low.size()), wide.data(), wide_len, "", &status);
    }
    if (U_FAILURE(status)) return valid;
    // One UTF-16 unit needs at most three UTF-8 bytes. For "İ" `low_len` is 2, so this starts at 7
    // bytes and is cut to 3.
    std::string out(static_cast<std::size_t>(low_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, low.data(), low_len, &status);
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

std::string_view trim_white_end(std::string_view utf8) {
    auto len = static_cast<int32_t>(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    while (len > 0) {
        int32_t i = len;
        UChar32 c = 0;
        U8_PREV(s, 0, i, c);
        // A negative `c` means ill-formed bytes; they end the trim and stay in the text.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        len = i;
    }
    return utf8.substr(0, static_cast<std::size_t>(len));
}

std::string_view trim_white(std::string_view utf8) {
    auto len = static_cast<int32_t>(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t start = 0;
    while (start < len) {
        int32_t i = start;
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        start = i;
    }
    // For text that is all white `start` has reached `len`, and an empty view is passed on.
    return trim_white_end(utf8.substr(static_cast<std::size_t>(start)));
}

}  // namespace tc_agent::util
