/*
 * Compares two lists of lines and returns the runs in which they differ, as start and count on
 * each side. The lines common to the start and end are trimmed first, mark then flags each
 * remaining line as changed or kept, and a walk over both sets of flags joins neighbouring changes
 * into runs. The overload for whole texts splits them into lines and calls the other.
 */
#include "tc_agent/diff/changes.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diff/classes.hpp"
#include "diff/myers.hpp"

namespace tc_agent::diff {

namespace {

// Which lines of each side are not kept, from the first line after the common head.
struct Marks {
    std::vector<std::uint8_t> old_changed, new_changed;
};

// A line that never occurs on the other side is always removed or added, so it is
// marked at once and kept out of the search: that leaves the result as short as
// before and makes a text rewritten from scratch cost next to nothing.
Marks mark(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines) {
    const auto classes = detail::number_lines(old_lines, new_lines);
    const auto old_ids = classes.old_ids();
    const auto new_ids = classes.new_ids();
    // Indexed by line number from the shared numbering, so one lookup tells whether a line occurs
    // on the other side.
    std::vector<std::uint8_t> in_old(classes.count, 0), in_new(classes.count, 0);
    for (auto id : old_ids) in_old[id] = 1;
    for (auto id : new_ids) in_new[id] = 1;

    // Every line starts as changed; only lines found on both sides get their flag rewritten below.
    Marks marks{std::vector<std::uint8_t>(old_ids.size(), 1), std::vector<std::uint8_t>(new_ids.size(), 1)};
    std::vector<std::uint32_t> old_kept, new_kept;
    std::vector<std::uint32_t> old_at, new_at;  // where each kept line stands
    old_kept.reserve(old_ids.size());
    old_at.reserve(old_ids.size());
    new_kept.reserve(new_ids.size());
    new_at.reserve(new_ids.size());
    for (std::size_t i = 0; i < old_ids.size(); ++i) {
        if (!in_new[old_ids[i]]) continue;
        old_kept.push_back(old_ids[i]);
        old_at.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::size_t j = 0; j < new_ids.size(); ++j) {
        if (!in_old[new_ids[j]]) continue;
        new_kept.push_back(new_ids[j]);
        new_at.push_back(static_cast<std::uint32_t>(j));
    }
    if (old_kept.empty() || new_kept.empty()) return marks;

    std::vector<std::uint8_t> old_changed(old_kept.size(), 0), new_changed(new_kept.size(), 0);
    detail::mark_changes(old_kept, new_kept, old_changed, new_changed);
    for (std::size_t i = 0; i < old_kept.size(); ++i) marks.old_changed[old_at[i]] = old_changed[i];
    for (std::size_t j = 0; j < new_kept.size(); ++j) marks.new_changed[new_at[j]] = new_changed[j];
    return marks;
}

}  // namespace

std::vector<Change> changes(std::span<const std::string_view> old_lines,
                            std::span<const std::string_view> new_lines) {
    std::size_t head = 0;
    while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) ++head;
    std::size_t old_end = old_lines.size(), new_end = new_lines.size();
    // Stopping at head keeps a line from being matched twice: for "a" against "a", "a", the head
    // takes one pair and the second "a" remains as an addition.
    while (old_end > head && new_end > head && old_lines[old_end - 1] == new_lines[new_end - 1]) {
        --old_end;
        --new_end;
    }
    const auto marks = mark(old_lines.subspan(head, old_end - head), new_lines.subspan(head, new_end - head));

    std::vector<Change> runs;
    const std::size_t old_size = marks.old_changed.size(), new_size = marks.new_changed.size();
    std::size_t i = 0, j = 0;
    while (i < old_size || j < new_size) {
        // Unmarked lines pair up in order, so both sides step together; this relies on each side
        // having the same number of them.
        if (i < old_size && j < new_size && !marks.old_changed[i] && !marks.new_changed[j]) {
            ++i;
            ++j;
            continue;
        }
        // Flags count from the end of the common head, so head is added back to give positions in
        // the full input. For a, b, c against a, x, c the run is 1, 1, 1, 1: a removal and an
        // addition at the same spot share one run.
        Change run{head + i, 0, head + j, 0};
        while (i < old_size && marks.old_changed[i]) ++i;
        while (j < new_size && marks.new_changed[j]) ++j;
        run.old_count = head + i - run.old_start;
        run.new_count = head + j - run.new_start;
        // An empty run means one side still has a kept line while the other has ended; neither
        // index would move again, so the loop would never finish.
        if (run.old_count == 0 && run.new_count == 0) {
            std::fputs("diff: the kept lines of the two sides do not pair up\n", stderr);
            std::abort();
        }
        runs.push_back(run);
    }
    return runs;
}

// The runs hold only positions and counts, so they stay valid after the local line lists are gone.
std::vector<Change> changes(std::string_view old_text, std::string_view new_text) {
    const auto old_lines = split_lines(old_text);
    const auto new_lines = split_lines(new_text);
    return changes(old_lines, new_lines);
}

}  // namespace tc_agent::diff
