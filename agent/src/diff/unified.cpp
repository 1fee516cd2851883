/*
 * Renders the differences between two texts as unified diff hunks, with counts of removed and
 * added lines. Both texts are split into views of lines, the change runs found between them are
 * grouped into hunks, and each hunk is written as a header followed by context, removed and added
 * lines. The same writer runs twice, first into a byte counter and then into the real string, so
 * both passes must append exactly the same pieces.
 */
#include "tc_agent/diff/unified.hpp"

#include <algorithm>
#include <charconv>

#include "tc_agent/diff/changes.hpp"

namespace tc_agent::diff {

namespace {

constexpr std::size_t kContext = 2;
// Two runs this close share a hunk: their context would touch or overlap.
constexpr std::size_t kMostBetween = 2 * kContext;
constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

// Stands in for the text on a first pass that only adds up its size, so the hunks of a
// large diff are written into one allocation.
struct Measure {
    std::size_t size = 0;
    Measure& operator+=(char) { return ++size, *this; }
    Measure& operator+=(std::string_view text) { return size += text.size(), *this; }
};

template <class Out>
void put_number(Out& out, std::size_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out += std::string_view(digits, static_cast<std::size_t>(end - digits));
}

// Turns a zero-based start into the header's form: start 3 gives "4" for one line and "4,2" for
// two. An empty range names the line before it instead, so start 3 with no lines gives "3,0".
template <class Out>
void put_range(Out& out, std::size_t start, std::size_t count) {
    if (count == 0) {
        put_number(out, start);
        out += std::string_view(",0");
        return;
    }
    put_number(out, start + 1);
    if (count == 1) return;
    out += ',';
    put_number(out, count);
}

template <class Out>
void put_line(Out& out, char mark, std::string_view line) {
    out += mark;
    out += line;
    // Only a text's last line can lack its line feed; one is added so the marker starts on a line
    // of its own.
    if (line.empty() || line.back() != '\n') {
        out += '\n';
        out += kNoNewline;
    }
}

template <class Out>
class Writer {
public:
    Writer(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines,
           std::span<const Change> runs, Out& out)
        : old_(old_lines), new_(new_lines), runs_(runs), out_(out) {}

    void write() {
        std::size_t first = 0;
        while (first < runs_.size()) {
            std::size_t last = first;
            // The runs must be in ascending order without overlap, or this unsigned subtraction
            // would wrap.
            while (last + 1 < runs_.size() && runs_[last + 1].old_start - end_old(runs_[last]) <= kMostBetween) {
                ++last;
            }
            hunk(first, last);
            first = last + 1;
        }
    }

private:
    static std::size_t end_old(const Change& run) { return run.old_start + run.old_count; }
    static std::size_t end_new(const Change& run) { return run.new_start + run.new_count; }

    void hunk(std::size_t first, std::size_t last) {
        const Change& open = runs_[first];
        const Change& close = runs_[last];
        const std::size_t before = std::min(kContext, open.old_start - (first ? end_old(runs_[first - 1]) : 0));
        const std::size_t next = last + 1 < runs_.size() ? runs_[last + 1].old_start : old_.size();
        const std::size_t after = std::min(kContext, next - end_old(close));
        const std::size_t old_from = open.old_start - before, old_to = end_old(close) + after;
        // Unchanged lines count the same on both sides, so the context measured on the old side
        // fits the new side too.
        const std::size_t new_from = open.new_start - before, new_to = end_new(close) + after;

        out_ += "@@ -";
        put_range(out_, old_from, old_to - old_from);
        out_ += " +";
        put_range(out_, new_from, new_to - new_from);
        out_ += " @@\n";

        std::size_t at = old_from;
        for (std::size_t r = first; r <= last; ++r) {
            const Change& run = runs_[r];
            for (; at < run.old_start; ++at) put_line(out_, ' ', old_[at]);
            for (std::size_t i = 0; i < run.old_count; ++i) put_line(out_, '-', old_[run.old_start + i]);
            for (std::size_t j = 0; j < run.new_count; ++j) put_line(out_, '+', new_[run.new_start + j]);
            at = end_old(run);
        }
        for (; at < old_to; ++at) put_line(out_, ' ', old_[at]);
    }

    std::span<const std::string_view> old_, new_;
    std::span<const Change> runs_;
    Out& out_;
};

}  // namespace

Unified unified_diff(std::string_view old_text, std::string_view new_text) {
    const auto old_lines = split_lines(old_text);
    const auto new_lines = split_lines(new_text);
    const auto runs = changes(old_lines, new_lines);
    Unified out;
    for (const auto& run : runs) {
        out.removed += run.old_count;
        out.added += run.new_count;
    }
    Measure measure;
    Writer(old_lines, new_lines, runs, measure).write();
    out.hunks.reserve(measure.size);
    Writer(old_lines, new_lines, runs, out.hunks).write();
    return out;
}

std::string unified(std::string_view old_text, std::string_view new_text) {
    return unified_diff(old_text, new_text).hunks;
}

}  // namespace tc_agent::diff
