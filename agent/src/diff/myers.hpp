#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tc_agent::diff::detail {

// How far the search goes before it settles for less than a shortest script. The work
// is counted in steps of the search and moves along runs of equal elements, never in
// time, so the same input always gives the same result.
struct Bound {
    // While the work done by all searches together stays within this, every search runs
    // to the end and the script is a shortest one. Edits of files of a few megabytes
    // stay well inside it; only inputs with little in common use it up.
    std::ptrdiff_t work = std::ptrdiff_t{1} << 21;
    // Once it is used up, each search for a middle snake stops after this many steps
    // and splits where it got furthest, which keeps the rest near linear in the input.
    std::ptrdiff_t cost = 128;
};

// Sets to 1 the entries of `a_changed` and `b_changed` whose elements lie outside the
// common subsequence of `a` and `b` that the search finds (the others are left alone).
void mark_changes(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                  std::span<std::uint8_t> a_changed, std::span<std::uint8_t> b_changed, Bound bound = {});

}  // namespace tc_agent::diff::detail
