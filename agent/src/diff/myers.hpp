#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tc_agent::diff::detail {

// Sets to 1 the entries of `a_changed` and `b_changed` whose elements lie outside the
// common subsequence of `a` and `b` that the search finds (the others are left alone).
// Each search for a middle snake stops after `cost_limit` steps and splits at the
// furthest point it reached; below that bound the result is a shortest edit script.
void mark_changes(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                  std::span<std::uint8_t> a_changed, std::span<std::uint8_t> b_changed,
                  std::ptrdiff_t cost_limit);

// The bound used for inputs of `total` elements on both sides together: a fixed budget
// of work divided by the size, so that hopeless inputs cost about the same at any size.
std::ptrdiff_t cost_limit_for(std::size_t total);

}  // namespace tc_agent::diff::detail
