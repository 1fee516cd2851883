#include "config/identity.hpp"

#include <array>
#include <optional>

namespace config {
namespace {

constexpr std::optional<SemVer> parse_semver(std::string_view text) {
    std::array<unsigned, 3> parts{};
    std::size_t part = 0;
    bool digit_seen = false;
    for (char c : text) {
        if (c == '.') {
            if (!digit_seen || ++part == parts.size()) return std::nullopt;
            digit_seen = false;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        // A leading zero is not a semantic version ("01").
        if (digit_seen && parts[part] == 0) return std::nullopt;
        parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
        digit_seen = true;
    }
    if (part != 2 || !digit_seen) return std::nullopt;
    return SemVer{parts[0], parts[1], parts[2]};
}

static_assert(parse_semver(version).has_value(), "the version must be major.minor.patch");
static_assert(parse_semver("1.2").has_value() == false);
static_assert(parse_semver("1.02.3").has_value() == false);

// A rounded square in the application's colour with transparent corners; the edge pixels
// are half transparent so the shape does not look jagged at 32 pixels.
constexpr std::array<unsigned char, icon_size * icon_size * 4> make_icon() {
    std::array<unsigned char, icon_size * icon_size * 4> rgba{};
    constexpr int radius = 7;
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            int dx = x < radius ? radius - x : (x >= icon_size - radius ? x - (icon_size - 1 - radius) : 0);
            int dy = y < radius ? radius - y : (y >= icon_size - radius ? y - (icon_size - 1 - radius) : 0);
            int d2 = dx * dx + dy * dy;
            unsigned char alpha = d2 <= (radius - 1) * (radius - 1) ? 255 : (d2 <= radius * radius ? 128 : 0);
            auto* px = &rgba[static_cast<std::size_t>((y * icon_size + x) * 4)];
            // Ring-and-dot mark in white on the tile, the rest a deep teal.
            int cx = x * 2 - (icon_size - 1), cy = y * 2 - (icon_size - 1);
            int r2 = cx * cx + cy * cy;
            bool mark = (r2 >= 13 * 13 && r2 <= 19 * 19 && !(cx > 0 && cy < 0)) || r2 <= 5 * 5;
            px[0] = mark ? 255 : 18;
            px[1] = mark ? 255 : 102;
            px[2] = mark ? 255 : 110;
            px[3] = alpha;
        }
    }
    return rgba;
}

constexpr auto icon = make_icon();
static_assert(icon.size() == 4096);

}  // namespace

SemVer semantic_version() { return *parse_semver(version); }

std::string_view window_icon_rgba() {
    return {reinterpret_cast<const char*>(icon.data()), icon.size()};
}

}  // namespace config
