#include "diff/classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using tc_agent::diff::detail::LineHash;
using tc_agent::diff::detail::number_lines;

namespace {

// Numbers by the bytes alone, in order of first appearance, old side first.
std::vector<std::uint32_t> by_bytes(const std::vector<std::string_view>& old_lines,
                                    const std::vector<std::string_view>& new_lines) {
    std::map<std::string_view, std::uint32_t> seen;
    std::vector<std::uint32_t> ids;
    for (const auto* side : {&old_lines, &new_lines}) {
        for (auto line : *side) ids.push_back(seen.try_emplace(line, static_cast<std::uint32_t>(seen.size())).first->second);
    }
    return ids;
}

std::vector<std::string_view> views(const std::vector<std::string>& lines) { return {lines.begin(), lines.end()}; }

// Lines drawn from `pool` distinct ones of varied length, so that equal lines recur far apart.
std::vector<std::string> drawn(std::mt19937_64& rng, std::size_t count, int pool) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const int k = std::uniform_int_distribution<int>(0, pool - 1)(rng);
        lines.push_back(std::string(static_cast<std::size_t>(k % 40), 'a' + static_cast<char>(k % 26)) +
                        std::to_string(k) + "\n");
    }
    return lines;
}

}  // namespace

// The hash only says where to look: lines the hash cannot tell apart must still get
// numbers of their own, in small inputs and in ones dealt into many parts alike.
TEST(LineClasses, NumbersFollowTheBytesWhateverTheHashGives) {
    const std::pair<const char*, LineHash> hashes[] = {
        {"the real hash", tc_agent::diff::detail::line_hash},
        {"every line the same", [](std::string_view) -> std::uint64_t { return 42; }},
        {"by length", [](std::string_view line) -> std::uint64_t { return line.size(); }},
        {"top bits by first byte, else by length",
         [](std::string_view line) -> std::uint64_t {
             return (line.empty() ? 0 : std::uint64_t{static_cast<unsigned char>(line[0])} << 56) | line.size();
         }},
    };
    std::mt19937_64 rng(5);
    struct Case {
        const char* name;
        std::vector<std::string> old_lines, new_lines;
    };
    const Case cases[] = {
        {"both empty", {}, {}},
        {"one side empty", {"a\n", "b\n", "a\n"}, {}},
        {"same bytes, other ending", {"a\n", "a\r\n", "a"}, {"a", "a\n", "b\n"}},
        {"few lines recurring", drawn(rng, 300, 7), drawn(rng, 300, 7)},
        {"many parts, many repeats", drawn(rng, 30000, 5000), drawn(rng, 30000, 5000)},
        {"many parts, mostly unique", drawn(rng, 25000, 1000000), drawn(rng, 25000, 1000000)},
    };
    for (const auto& c : cases) {
        const auto old_lines = views(c.old_lines), new_lines = views(c.new_lines);
        const auto expected = by_bytes(old_lines, new_lines);
        for (const auto& [hash_name, hash] : hashes) {
            SCOPED_TRACE(std::string(c.name) + ", " + hash_name);
            const auto classes = number_lines(old_lines, new_lines, hash);
            EXPECT_EQ(classes.ids, expected);
            EXPECT_EQ(classes.old_ids().size(), old_lines.size());
            EXPECT_EQ(classes.count, expected.empty() ? 0 : *std::max_element(expected.begin(), expected.end()) + 1);
        }
        EXPECT_EQ(number_lines(old_lines, new_lines).ids, expected);
    }
}
