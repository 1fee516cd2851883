#include "tc_agent/diff/unified.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tc_agent/diff/changes.hpp"

using tc_agent::diff::split_lines;
using tc_agent::diff::unified;
using tc_agent::diff::unified_diff;

namespace {

std::string numbered(int count, std::map<int, std::string> replaced = {}) {
    std::string text;
    for (int line = 1; line <= count; ++line) {
        auto it = replaced.find(line);
        text += it != replaced.end() ? it->second : std::to_string(line);
        text += '\n';
    }
    return text;
}

std::size_t count_hunks(const std::string& hunks) {
    std::size_t count = 0;
    for (auto line : split_lines(hunks)) count += line.starts_with("@@ ");
    return count;
}

}  // namespace

TEST(UnifiedDiff, WritesHeadersMarksAndTheMissingNewline) {
    struct Case {
        const char* name;
        std::string old_text, new_text, hunks;
    };
    const Case cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", ""},
        {"both empty", "", "", ""},
        {"into an empty text", "", "a\n", "@@ -0,0 +1 @@\n+a\n"},
        {"to an empty text", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"final newline added", "a", "a\n", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
        {"final newline dropped", "x\na\n", "x\na",
         "@@ -1,2 +1,2 @@\n x\n-a\n+a\n\\ No newline at end of file\n"},
        {"context without a newline", "a\nb", "c\nb", "@@ -1,2 +1,2 @@\n-a\n+c\n b\n\\ No newline at end of file\n"},
        {"insert with two lines of context", numbered(6), "1\n2\n3\nx\n4\n5\n6\n",
         "@@ -2,4 +2,5 @@\n 2\n 3\n+x\n 4\n 5\n"},
        {"insert at the top", "a\nb\nc\nd\n", "x\na\nb\nc\nd\n",
         "@@ -1,2 +1,3 @@\n+x\n a\n b\n"},
        {"delete in the middle", numbered(7), "1\n2\n3\n5\n6\n7\n",
         "@@ -2,5 +2,4 @@\n 2\n 3\n-4\n 5\n 6\n"},
        {"removed lines come before added ones", "a\nb\nc\n", "x\ny\nc\n", "@@ -1,3 +1,3 @@\n-a\n-b\n+x\n+y\n c\n"},
        {"carriage returns stay part of the line", "a\r\nb\r\n", "a\r\nc\r\n", "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
        {"a line ending is part of the line", "a\r\n", "a\n", "@@ -1 +1 @@\n-a\r\n+a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto diff = unified_diff(c.old_text, c.new_text);
        EXPECT_EQ(diff.hunks, c.hunks);
        EXPECT_EQ(unified(c.old_text, c.new_text), c.hunks);
        std::size_t removed = 0, added = 0;
        for (auto line : split_lines(c.hunks)) {
            removed += line.starts_with("-");
            added += line.starts_with("+");
        }
        EXPECT_EQ(diff.removed, removed);
        EXPECT_EQ(diff.added, added);
    }
}

TEST(UnifiedDiff, SplitsHunksWhenMoreThanFourLinesLieBetweenChanges) {
    struct Case {
        int first, second;
        std::size_t hunks;
    };
    const Case cases[] = {{1, 10, 2}, {1, 5, 1}, {1, 6, 1}, {1, 7, 2}, {19, 20, 1}, {3, 20, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lines " << c.first << " and " << c.second << " of 20");
        const auto hunks = unified(numbered(20), numbered(20, {{c.first, "x"}, {c.second, "y"}}));
        EXPECT_EQ(count_hunks(hunks), c.hunks);
    }
    EXPECT_EQ(unified(numbered(20), numbered(20, {{1, "x"}, {10, "y"}})),
              "@@ -1,3 +1,3 @@\n-1\n+x\n 2\n 3\n@@ -8,5 +8,5 @@\n 8\n 9\n-10\n+y\n 11\n 12\n");
    // Five unchanged lines between: each hunk keeps its own two, the middle one is left out.
    EXPECT_EQ(unified(numbered(9), numbered(9, {{1, "x"}, {7, "y"}})),
              "@@ -1,3 +1,3 @@\n-1\n+x\n 2\n 3\n@@ -5,5 +5,5 @@\n 5\n 6\n-7\n+y\n 8\n 9\n");
}

TEST(UnifiedDiff, SplitLinesKeepsEndingsAndALastLineWithoutOne) {
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(split_lines("a\n\nb\r\nc"), (std::vector<std::string_view>{"a\n", "\n", "b\r\n", "c"}));
    EXPECT_EQ(split_lines("\n"), (std::vector<std::string_view>{"\n"}));
}
