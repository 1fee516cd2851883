#include "tc_agent/util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tc_agent::util {
namespace {

// Length of the valid sequence at `i`, or 0 with `bad` set to the length of the maximal
// subpart to replace (at least 1). Follows Unicode's "maximal subpart" practice.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
    for (std::size_t i = 0, bad = 0; i < bytes.size();) {
        // Most text is ASCII: pass it eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid_utf8(bytes) == std::string_view::npos; }

std::string lossy_utf8(std::string_view bytes) {
    // Most names and texts are plain ASCII: eight bytes at a time without a high bit are
    // valid as they stand.
    std::size_t plain = 0;
    for (; plain + 8 <= bytes.size(); plain += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + plain, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (plain < bytes.size() && static_cast<unsigned char>(bytes[plain]) < 0x80) ++plain;
    if (plain == bytes.size()) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = plain, start = 0, bad = 0;
    while (i < bytes.size()) {
        std::size_t n = sequence_at(bytes, i, bad);
        if (n != 0) {
            i += n;
            continue;
        }
        out.append(bytes.substr(start, i - start));
        out.append("\xEF\xBF\xBD");
        i += bad;
        start = i;
    }
    out.append(bytes.substr(start));
    return out;
}

std::size_t utf8_floor(std::string_view bytes, std::size_t limit) {
    if (limit >= bytes.size()) return bytes.size();
    std::size_t cut = limit;
    // Step back over continuation bytes to the start of the character that the limit splits.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80 && limit - cut < 3) --cut;
    if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) return limit;  // not UTF-8 here
    return cut;
}

}  // namespace tc_agent::util
