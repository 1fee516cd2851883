#include "diff/classes.hpp"

#include <cstring>

namespace tc_agent::diff::detail {

namespace {

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

// A fixed, seedless hash: the result of a diff must not vary from run to run.
std::uint64_t line_hash(std::string_view line) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ line.size();
    const char* p = line.data();
    std::size_t left = line.size();
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0x9fb21c651e98df25ULL;
        h ^= h >> 29;
        p += 8;
        left -= 8;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = (h ^ word) * 0x9fb21c651e98df25ULL;
    }
    return mix(h);
}

LineClasses::LineClasses(std::size_t lines) {
    std::size_t slots = 1024;
    while (slots < 2 * lines + 2) slots *= 2;
    slots_.assign(slots, 0);
    lines_.reserve(lines);
    hashes_.reserve(lines);
}

std::vector<std::uint32_t> LineClasses::number(std::span<const std::string_view> lines) {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(lines.size());
    for (auto line : lines) numbers.push_back(find_or_add(line));
    return numbers;
}

std::uint32_t LineClasses::find_or_add(std::string_view line) {
    if ((lines_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = line_hash(line);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0) {
            const auto number = static_cast<std::uint32_t>(lines_.size());
            lines_.push_back(line);
            hashes_.push_back(h);
            slots_[at] = number + 1;
            return number;
        }
        if (hashes_[slot - 1] == h && lines_[slot - 1] == line) return slot - 1;
    }
}

void LineClasses::grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t number = 0; number < lines_.size(); ++number) {
        std::size_t at = hashes_[number] & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = number + 1;
    }
    slots_ = std::move(slots);
}

}  // namespace tc_agent::diff::detail
