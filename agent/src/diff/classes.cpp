#include "diff/classes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace tc_agent::diff::detail {

namespace {

constexpr std::uint64_t kMultiplier = 0x9fb21c651e98df25ULL;
// Lines per part of the hash space: a part's lines and its table together stay well
// inside a core's own cache.
constexpr std::size_t kPartLines = 8192;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t step(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * kMultiplier;
    return h ^ (h >> 29);
}

std::uint64_t take(std::uint64_t h, const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return step(h, word);
}

// For each line, the first line whose hash is the same (itself when it is the first).
// The lines are dealt into parts by the top bits of their hash, each part small enough
// for its table to stay in cache, so that the lookups do not wait on memory however
// large the input is. Dealing keeps the order, so a part meets its lines in order and
// the first one it keeps for a hash is the first in the input.
std::vector<std::uint32_t> first_of_hash(const std::uint64_t* hashes, std::size_t n) {
    int bits = 0;
    while ((n >> bits) > kPartLines) ++bits;
    const auto part = [bits](std::uint64_t h) { return bits == 0 ? std::size_t{0} : std::size_t(h >> (64 - bits)); };
    const std::size_t parts = std::size_t{1} << bits;

    std::vector<std::size_t> start(parts + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[part(hashes[i]) + 1];
    for (std::size_t p = 0; p < parts; ++p) start[p + 1] += start[p];
    auto dealt_hash = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    auto dealt_line = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    {
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = at[part(hashes[i])]++;
            dealt_hash[to] = hashes[i];
            dealt_line[to] = static_cast<std::uint32_t>(i);
        }
    }

    std::vector<std::uint32_t> first(n);
    std::vector<std::uint32_t> table, bigger;  // 0 is empty, else the place in the part + 1
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t from = start[p], size = start[p + 1] - from;
        const std::uint64_t* hash = dealt_hash.get() + from;
        const std::uint32_t* line = dealt_line.get() + from;
        // Sized for a part of the usual size and grown only when a part holds more
        // distinct hashes: a few lines repeated a million times keep a small table.
        std::size_t slots = 16, kept = 0;
        while (slots < 2 * std::min(size, kPartLines)) slots *= 2;
        table.assign(slots, 0);
        for (std::size_t k = 0; k < size; ++k) {
            if (2 * (kept + 1) > slots) {
                slots *= 2;
                bigger.assign(slots, 0);
                for (const std::uint32_t slot : table) {
                    if (slot == 0) continue;
                    std::size_t at = hash[slot - 1] & (slots - 1);
                    while (bigger[at] != 0) at = (at + 1) & (slots - 1);
                    bigger[at] = slot;
                }
                table.swap(bigger);
            }
            for (std::size_t at = hash[k] & (slots - 1);; at = (at + 1) & (slots - 1)) {
                const std::uint32_t slot = table[at];
                if (slot == 0) {
                    table[at] = static_cast<std::uint32_t>(k + 1);
                    first[line[k]] = line[k];
                    ++kept;
                    break;
                }
                if (hash[slot - 1] == hash[k]) {
                    first[line[k]] = line[slot - 1];
                    break;
                }
            }
        }
    }
    return first;
}

inline std::uint64_t hash_bytes(std::string_view line) {
    const char* p = line.data();
    const std::size_t size = line.size();
    std::size_t left = size;
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ size;
    if (left >= 32) {
        // Four chains side by side, so that a long line is hashed at the speed of the
        // loads rather than of one chain of multiplications.
        // Plain scalars: packed into vector registers they would lose the 64-bit multiply.
        std::uint64_t a = h, b = h + kMultiplier, c = h + 2 * kMultiplier, d = h + 3 * kMultiplier;
        for (; left >= 32; p += 32, left -= 32) {
            a = take(a, p);
            b = take(b, p + 8);
            c = take(c, p + 16);
            d = take(d, p + 24);
        }
        h = step(step(step(mix(a), mix(b)), mix(c)), mix(d));
    }
    for (; left >= 8; p += 8, left -= 8) h = take(h, p);
    // The last few bytes are read in place, never copied out, so the load does not wait
    // for byte-wide stores; which bytes are read twice is fixed by the size, mixed in above.
    if (left == 0) return mix(h);
    if (size >= 8) return mix(take(h, p + left - 8));
    const auto byte = [p](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(p[at])}; };
    if (left >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + left - 4, 4);
        return mix(step(h, low | std::uint64_t{high} << 32));
    }
    return mix(step(h, byte(0) | byte(left / 2) << 8 | byte(left - 1) << 16));
}

template <class Hash>
LineClasses number_with(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines,
                        Hash hash) {
    const std::size_t n = old_lines.size() + new_lines.size();
    if (n >= std::numeric_limits<std::uint32_t>::max()) {
        std::fputs("diff: more lines than the numbering can hold\n", stderr);
        std::abort();
    }
    const auto line = [&](std::size_t i) { return i < old_lines.size() ? old_lines[i] : new_lines[i - old_lines.size()]; };
    std::vector<std::uint32_t> first;
    {
        auto hashes = std::make_unique_for_overwrite<std::uint64_t[]>(n);
        for (std::size_t i = 0; i < old_lines.size(); ++i) hashes[i] = hash(old_lines[i]);
        for (std::size_t j = 0; j < new_lines.size(); ++j) hashes[old_lines.size() + j] = hash(new_lines[j]);
        first = first_of_hash(hashes.get(), n);
    }

    // In the order of the input, so that a line and the earlier one it matches are read
    // from memory in step whenever the two sides run alike. Each line's earlier match is
    // numbered before it, so the numbers take the place of the matches as they go.
    LineClasses out;
    out.old_size = old_lines.size();
    std::unordered_map<std::string_view, std::uint32_t> collided;  // lines unlike the first of their hash
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t earlier = first[i];
        if (earlier == i) {
            first[i] = out.count++;
        } else if (line(i) == line(earlier)) {
            first[i] = first[earlier];
        } else {
            const auto [at, fresh] = collided.try_emplace(line(i), out.count);
            out.count += fresh;
            first[i] = at->second;
        }
    }
    out.ids = std::move(first);
    return out;
}

}  // namespace

std::uint64_t line_hash(std::string_view line) { return hash_bytes(line); }

LineClasses number_lines(std::span<const std::string_view> old_lines,
                         std::span<const std::string_view> new_lines) {
    return number_with(old_lines, new_lines, [](std::string_view line) { return hash_bytes(line); });
}

LineClasses number_lines(std::span<const std::string_view> old_lines,
                         std::span<const std::string_view> new_lines, LineHash hash) {
    return number_with(old_lines, new_lines, hash);
}

}  // namespace tc_agent::diff::detail
