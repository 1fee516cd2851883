#include "diff/myers.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Myers' O(ND) difference algorithm in linear space: find a middle snake by searching
// from both corners at once, then solve the two halves the same way. Diagonals are
// numbered k = x - y in the coordinates of the whole input.

namespace tc_agent::diff::detail {

namespace {

using Index = std::ptrdiff_t;

struct Box {
    Index x0, x1, y0, y1;
};

struct Point {
    Index x, y;
};

// Runs of equal elements are compared two at a time as one 64-bit word: where lines
// seldom match, a run mostly ends at once, and one test of a word that is almost always
// unequal is taken far better by the processor than a test per element that fails at
// random.
std::uint64_t pair_at(const std::uint32_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// How many of a[0] == b[0], a[1] == b[1], ... hold in a row, at most `most`.
Index run_ahead(const std::uint32_t* a, const std::uint32_t* b, Index most) {
    Index n = 0;
    for (; n + 2 <= most; n += 2) {
        const std::uint64_t unlike = pair_at(a + n) ^ pair_at(b + n);
        if (unlike == 0) continue;
        const bool first_equal = std::endian::native == std::endian::little ? (unlike & 0xffffffffu) == 0
                                                                            : (unlike >> 32) == 0;
        return n + first_equal;
    }
    if (n < most && a[n] == b[n]) ++n;
    return n;
}

// How many of a[-1] == b[-1], a[-2] == b[-2], ... hold in a row, at most `most`.
Index run_behind(const std::uint32_t* a, const std::uint32_t* b, Index most) {
    Index n = 0;
    for (; n + 2 <= most; n += 2) {
        const std::uint64_t unlike = pair_at(a - n - 2) ^ pair_at(b - n - 2);
        if (unlike == 0) continue;
        const bool last_equal = std::endian::native == std::endian::little ? (unlike >> 32) == 0
                                                                           : (unlike & 0xffffffffu) == 0;
        return n + last_equal;
    }
    if (n < most && a[-n - 1] == b[-n - 1]) ++n;
    return n;
}

class Search {
public:
    Search(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
           std::span<std::uint8_t> a_changed, std::span<std::uint8_t> b_changed, Bound bound)
        : a_(a),
          b_(b),
          a_changed_(a_changed),
          b_changed_(b_changed),
          bound_(bound),
          offset_(static_cast<Index>(b.size()) + 1),
          // Left unset: a search writes each diagonal before it reads it, and only the
          // band it reaches is ever touched, so a large input with few changes costs
          // no more memory than it uses.
          forward_(std::make_unique_for_overwrite<Index[]>(a.size() + b.size() + 3)),
          backward_(std::make_unique_for_overwrite<Index[]>(a.size() + b.size() + 3)) {}

    void run() {
        std::vector<Box> todo{{0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size())}};
        while (!todo.empty()) {
            Box box = todo.back();
            todo.pop_back();
            while (box.x0 < box.x1 && box.y0 < box.y1 && a_[box.x0] == b_[box.y0]) ++box.x0, ++box.y0;
            while (box.x0 < box.x1 && box.y0 < box.y1 && a_[box.x1 - 1] == b_[box.y1 - 1]) --box.x1, --box.y1;
            if (box.x0 == box.x1 || box.y0 == box.y1) {
                mark(box);
                continue;
            }
            const Point split = middle(box);
            const bool inside = split.x >= box.x0 && split.x <= box.x1 && split.y >= box.y0 &&
                                split.y <= box.y1 && split.x + split.y > box.x0 + box.y0 &&
                                split.x + split.y < box.x1 + box.y1;
            if (!inside) {
                // Cannot happen; but an exact if coarse answer beats a loop that never ends.
                mark(box);
                continue;
            }
            todo.push_back({split.x, box.x1, split.y, box.y1});
            todo.push_back({box.x0, split.x, box.y0, split.y});
        }
    }

private:
    Index& fd(Index k) { return forward_[static_cast<std::size_t>(k + offset_)]; }
    Index& bd(Index k) { return backward_[static_cast<std::size_t>(k + offset_)]; }

    void mark(const Box& box) {
        for (Index x = box.x0; x < box.x1; ++x) a_changed_[static_cast<std::size_t>(x)] = 1;
        for (Index y = box.y0; y < box.y1; ++y) b_changed_[static_cast<std::size_t>(y)] = 1;
    }

    // A point on a shortest path through the box (or, once the bound is reached, on a
    // good path), strictly between its corners. The box's first and last elements differ.
    Point middle(const Box& box) {
        const auto [x0, x1, y0, y1] = box;
        const std::uint32_t* a = a_.data();
        const std::uint32_t* b = b_.data();
        Index* fd = forward_.get() + offset_;
        Index* bd = backward_.get() + offset_;
        const Index dmin = x0 - y1, dmax = x1 - y0;
        const Index fmid = x0 - y0, bmid = x1 - y1;
        const bool odd = ((fmid - bmid) & 1) != 0;
        constexpr Index kNone = -1;
        constexpr Index kFar = std::numeric_limits<Index>::max();
        Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        fd[fmid] = x0;
        bd[bmid] = x1;
        Index spent = 0;
        for (Index cost = 1;; ++cost) {
            // One more step from the top left corner. The diagonal just past each end of
            // the band reached so far reads as unreachable.
            if (fmin > dmin) fd[--fmin - 1] = kNone; else ++fmin;
            if (fmax < dmax) fd[++fmax + 1] = kNone; else --fmax;
            for (Index k = fmax; k >= fmin; k -= 2) {
                const Index from_left = fd[k - 1], from_above = fd[k + 1];
                Index x = from_left >= from_above ? from_left + 1 : from_above;
                Index y = x - k;
                const Index start = x;
                const Index run = run_ahead(a + x, b + y, std::min(x1 - x, y1 - y));
                x += run, y += run;
                spent += 1 + (x - start);
                fd[k] = x;
                if (odd && bmin <= k && k <= bmax && bd[k] <= x) return spend(spent, {x, y});
            }
            // One more step from the bottom right corner.
            if (bmin > dmin) bd[--bmin - 1] = kFar; else ++bmin;
            if (bmax < dmax) bd[++bmax + 1] = kFar; else --bmax;
            for (Index k = bmax; k >= bmin; k -= 2) {
                const Index from_left = bd[k - 1], from_above = bd[k + 1];
                Index x = from_left < from_above ? from_left : from_above - 1;
                Index y = x - k;
                const Index start = x;
                const Index run = run_behind(a + x, b + y, std::min(x - x0, y - y0));
                x -= run, y -= run;
                spent += 1 + (start - x);
                bd[k] = x;
                if (!odd && fmin <= k && k <= fmax && x <= fd[k]) return spend(spent, {x, y});
            }
            if (cost >= bound_.cost && spent_ + spent > bound_.work) {
                return spend(spent, furthest(box, fmin, fmax, bmin, bmax));
            }
        }
    }

    Point spend(Index spent, Point at) {
        spent_ += spent;
        return at;
    }

    // The search has grown too costly: split where either side got furthest from its
    // corner. Both halves are then solved on their own, so the script stays exact.
    Point furthest(const Box& box, Index fmin, Index fmax, Index bmin, Index bmax) {
        const auto [x0, x1, y0, y1] = box;
        Point ahead{x0, y0};
        Index ahead_gain = -1;
        for (Index k = fmax; k >= fmin; k -= 2) {
            const Index x = std::min({fd(k), x1, y1 + k});
            if (x - k < y0) continue;
            const Index gain = x + (x - k) - (x0 + y0);
            if (gain > ahead_gain) ahead_gain = gain, ahead = {x, x - k};
        }
        Point behind{x1, y1};
        Index behind_gain = -1;
        for (Index k = bmax; k >= bmin; k -= 2) {
            const Index x = std::max({bd(k), x0, y0 + k});
            if (x - k > y1) continue;
            const Index gain = (x1 + y1) - (x + (x - k));
            if (gain > behind_gain) behind_gain = gain, behind = {x, x - k};
        }
        return ahead_gain >= behind_gain ? ahead : behind;
    }

    std::span<const std::uint32_t> a_, b_;
    std::span<std::uint8_t> a_changed_, b_changed_;
    Bound bound_;
    Index spent_ = 0;  // steps and snake moves of every search so far
    Index offset_;
    std::unique_ptr<Index[]> forward_, backward_;
};

}  // namespace

void mark_changes(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                  std::span<std::uint8_t> a_changed, std::span<std::uint8_t> b_changed,
                  Bound bound) {
    bound.cost = std::max<Index>(bound.cost, 1);
    Search(a, b, a_changed, b_changed, bound).run();
}

}  // namespace tc_agent::diff::detail
