// Our hunks checked against the system's own tools on generated edits: `patch` must turn
// each old text into the new one, `diff --minimal` must find no shorter diff, and where
// only one shortest diff exists (most single-region edits, and many others) the hunks
// must equal those of `diff -U2` byte for byte.
// All pairs go through each tool in a single run, so the test stays quick.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tc_agent/diff/changes.hpp"
#include "tc_agent/diff/unified.hpp"

namespace fs = std::filesystem;
using tc_agent::diff::split_lines;
using tc_agent::diff::unified_diff;

namespace {

struct Pair {
    std::string old_text, new_text;
};

// Lines as written, each with its ending; the text may drop the last line feed.
struct Lines {
    std::vector<std::string> lines;
    bool open_end = false;

    std::string text() const {
        std::string out;
        for (const auto& line : lines) out += line;
        if (open_end && !out.empty()) out.pop_back();
        return out;
    }
};

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    // Few distinct short lines, so that equal lines recur and ties are common; some
    // sentences; now and then a long line with multi-byte characters.
    std::string body(int pool) {
        static const char* const common[] = {"}", "{", "", "a", "b", "  return 0;", "x = 1;", "end", "c"};
        static const char* const words[] = {"the", "file", "opens", "line", "red", "blue", "seven", "café",
                                            "€5", "tab\there", "and", "then", "we", "go", "stop"};
        const int r = pick(0, 99);
        if (pool > 0 || r < 45) return common[pick(0, (pool > 0 ? pool : 9) - 1)];
        if (r < 92) {
            std::string s = words[pick(0, 14)];
            for (int n = pick(0, 5); n > 0; --n) s += std::string(" ") + words[pick(0, 14)];
            return s;
        }
        static const std::string alphabet = "abcdefgh ;{}>\t=\xC3\xA9";
        std::string s;
        for (int n = pick(241, 3000); n > 0; --n) {
            const int at = pick(0, static_cast<int>(alphabet.size()) - 2);
            s += alphabet[static_cast<std::size_t>(at)];
            if (alphabet[static_cast<std::size_t>(at)] == '\xC3') s += '\xA9';
        }
        return s;
    }

    std::string ending(int style) {
        if (style == 1 || (style == 2 && chance(30))) return "\r\n";
        return "\n";
    }

    Lines text(int count, int pool, int style) {
        Lines t;
        for (int i = 0; i < count; ++i) t.lines.push_back(body(pool) + ending(style));
        t.open_end = chance(25);
        return t;
    }

    // One region of lines replaced by others: a removal, an insertion or both.
    void edit_region(Lines& t, int pool, int style) {
        const int size = static_cast<int>(t.lines.size());
        const int at = pick(0, size);
        const int removed = std::min(pick(0, 4), size - at);
        int added = pick(removed == 0 ? 1 : 0, 4);
        std::vector<std::string> fresh;
        for (; added > 0; --added) {
            const int kind = pick(0, 9);
            if (kind == 0 && at > 0) {
                fresh.push_back(t.lines[static_cast<std::size_t>(at - 1)]);  // a repeat of the line above
            } else if (kind == 1 && removed > 0) {
                auto line = t.lines[static_cast<std::size_t>(at)];  // the same words, other ending
                line = line.ends_with("\r\n") ? line.substr(0, line.size() - 2) + "\n"
                                              : line.substr(0, line.size() - 1) + "\r\n";
                fresh.push_back(line);
            } else {
                fresh.push_back(body(pool) + ending(style));
            }
        }
        t.lines.erase(t.lines.begin() + at, t.lines.begin() + at + removed);
        t.lines.insert(t.lines.begin() + at, fresh.begin(), fresh.end());
    }

    Pair pair() {
        const int shape = pick(0, 99);
        const int style = pick(0, 2);
        if (shape < 8) {  // two unrelated texts
            const int pool = chance(50) ? pick(1, 3) : 0;
            return {text(pick(0, 30), pool, style).text(), text(pick(0, 30), pool, style).text()};
        }
        const bool one = shape < 50;
        const int pool = shape >= 85 ? pick(2, 3) : 0;
        Lines old_lines = text(pick(0, one ? 40 : 120), pool, style);
        Lines new_lines = old_lines;
        if (one && chance(10)) {
            new_lines.open_end = !new_lines.open_end;
        } else {
            for (int n = one ? 1 : pick(1, 8); n > 0; --n) edit_region(new_lines, pool, style);
            if (!one && chance(15)) new_lines.open_end = !new_lines.open_end;
        }
        return {old_lines.text(), new_lines.text()};
    }

private:
    std::mt19937_64 rng_;
};

// Whether the two texts have exactly one longest common subsequence, told apart by which
// lines are paired (the count runs modulo two primes; a false "one" is negligible).
// Pairs too big for the table count as having more than one.
bool one_shortest_diff(std::string_view old_text, std::string_view new_text) {
    const auto a = split_lines(old_text), b = split_lines(new_text);
    const std::size_t n = a.size(), m = b.size(), w = m + 1;
    if (n * m > 4'000'000) return false;
    std::vector<std::uint32_t> len((n + 1) * w, 0);
    std::vector<std::uint64_t> p((n + 1) * w, 1), q((n + 1) * w, 1);
    constexpr std::uint64_t P = 1'000'000'007, Q = 998'244'353;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t at = i * w + j, up = at - w, left = at - 1, diag = up - 1;
            const bool match = a[i - 1] == b[j - 1];
            const std::uint32_t l = std::max({len[up], len[left], match ? len[diag] + 1 : 0u});
            len[at] = l;
            std::uint64_t cp = 0, cq = 0;
            if (len[up] == l) cp += p[up], cq += q[up];
            if (len[left] == l) cp += p[left], cq += q[left];
            if (len[diag] == l) cp += 2 * P - p[diag], cq += 2 * Q - q[diag];
            if (match && len[diag] + 1 == l) cp += p[diag], cq += q[diag];
            p[at] = cp % P;
            q[at] = cq % Q;
        }
    }
    return p[n * w + m] == 1 && q[n * w + m] == 1;
}

using tc_test::read_file;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int shell(const tc_test::TempDir& dir, const std::string& command) {
    const int status = std::system(("cd '" + dir.str() + "' && LC_ALL=C " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sections of `diff -r old new`, by file name: the lines after each "diff ..." line.
std::map<std::string, std::string> sections(const std::string& output) {
    std::map<std::string, std::string> by_name;
    std::string* current = nullptr;
    for (auto line : split_lines(output)) {
        if (line.starts_with("diff ")) {
            auto name = line.substr(line.rfind('/') + 1);
            if (name.ends_with('\n')) name.remove_suffix(1);
            current = &by_name[std::string(name)];
            continue;
        }
        if (current) *current += line;
    }
    return by_name;
}

struct Checked {
    int patched = 0, counted = 0, same_as_diff = 0;
};

// Writes every pair, runs each tool once over all of them, and checks each pair.
Checked check_against_tools(const std::vector<Pair>& pairs) {
    tc_test::TempDir dir;
    dir.mkdir("old");
    dir.mkdir("new");
    std::string patch;
    std::vector<tc_agent::diff::Unified> ours;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto name = std::to_string(i);
        write_file(dir.path() / "old" / name, pairs[i].old_text);
        write_file(dir.path() / "new" / name, pairs[i].new_text);
        ours.push_back(unified_diff(pairs[i].old_text, pairs[i].new_text));
        if (!ours.back().hunks.empty()) patch += "--- a/" + name + "\n+++ b/" + name + "\n" + ours.back().hunks;
    }
    write_file(dir.path() / "all.patch", patch);
    EXPECT_EQ(shell(dir, "cp -r old work && cd work && patch -p1 -f -s -F0 --binary --no-backup-if-mismatch "
                         "< ../all.patch > ../patch.out 2>&1"),
              0)
        << read_file(dir.path() / "patch.out");
    EXPECT_LE(shell(dir, "diff -r --minimal old new > minimal.out"), 1);
    EXPECT_LE(shell(dir, "diff -r -U2 old new > unified.out"), 1);
    const auto minimal = sections(read_file(dir.path() / "minimal.out"));
    const auto plain = sections(read_file(dir.path() / "unified.out"));

    Checked checked;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto name = std::to_string(i);
        SCOPED_TRACE("pair " + name);
        const auto& pair = pairs[i];
        const auto& diff = ours[i];
        const auto patched = dir.path() / "work" / name;
        EXPECT_EQ(fs::exists(patched) ? read_file(patched) : std::string(), pair.new_text) << diff.hunks;
        ++checked.patched;

        std::size_t removed = 0, added = 0;
        auto found = minimal.find(name);
        if (found != minimal.end()) {
            for (auto line : split_lines(found->second)) {
                removed += line.starts_with("< ");
                added += line.starts_with("> ");
            }
        }
        EXPECT_EQ(diff.removed, removed);
        EXPECT_EQ(diff.added, added);
        ++checked.counted;

        if (!one_shortest_diff(pair.old_text, pair.new_text)) continue;
        std::string theirs;
        if (auto it = plain.find(name); it != plain.end()) {
            auto lines = split_lines(it->second);
            for (std::size_t k = 2; k < lines.size(); ++k) theirs += lines[k];  // past "---" and "+++"
        }
        EXPECT_EQ(diff.hunks, theirs);
        ++checked.same_as_diff;
    }
    return checked;
}

}  // namespace

TEST(UnifiedDiffAgainstTools, GeneratedEditsPatchExactlyAreShortestAndMatchDiff) {
    Generator gen(20261231);
    std::vector<Pair> pairs;
    for (int i = 0; i < 1200; ++i) pairs.push_back(gen.pair());
    // Larger files with edits spread through them, the last about 2 MiB: the search
    // must still find a shortest diff there.
    for (int i = 0; i < 5; ++i) {
        Lines old_lines = gen.text(i < 4 ? 1500 : 16000, 0, i % 3);
        Lines new_lines = old_lines;
        for (int n = i < 4 ? 40 : 400; n > 0; --n) gen.edit_region(new_lines, 0, i % 3);
        pairs.push_back({old_lines.text(), new_lines.text()});
    }
    const auto checked = check_against_tools(pairs);
    EXPECT_EQ(checked.patched, 1205);
    EXPECT_EQ(checked.counted, 1205);
    EXPECT_GE(checked.same_as_diff, 500);
}

// Two texts of 20,000 lines drawn from three short lines have so little in common that
// the search runs past its bound; the coarser diff it then settles for must still be
// exact, and the same every time.
TEST(UnifiedDiffAgainstTools, BoundedSearchStaysExactAndRepeatable) {
    Generator gen(7);
    const std::vector<Pair> pairs{{gen.text(20000, 3, 0).text(), gen.text(20000, 3, 0).text()}};
    tc_test::TempDir dir;
    std::string patch;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto name = std::to_string(i);
        write_file(dir.path() / name, pairs[i].old_text);
        const auto hunks = unified_diff(pairs[i].old_text, pairs[i].new_text).hunks;
        EXPECT_EQ(unified_diff(pairs[i].old_text, pairs[i].new_text).hunks, hunks);
        patch += "--- a/" + name + "\n+++ b/" + name + "\n" + hunks;
    }
    write_file(dir.path() / "all.patch", patch);
    ASSERT_EQ(shell(dir, "patch -p1 -f -s -F0 --binary --no-backup-if-mismatch < all.patch"), 0);
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(read_file(dir.path() / std::to_string(i)), pairs[i].new_text);
}
