/*
 * Tests two JSON readers. parse_strict keeps member order and refuses an object that names a
 * member twice, while parse_bounded limits nesting, keeps the last of repeated members and lists
 * where the repeats were. Failures carry a line and column, which the tests check exactly.
 */
#include "tc_agent/util/json_strict.hpp"

#include <gtest/gtest.h>

using tc_agent::util::parse_strict;

TEST(JsonStrict, KeepsMemberOrder) {
    auto v = parse_strict(R"({"b": 1, "a": {"z": [1, 2], "y": null}})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dump(), R"({"b":1,"a":{"z":[1,2],"y":null}})");
}

TEST(JsonStrict, RefusesAMemberNamedTwiceInOneObject) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The column is that of the colon after the repeated name, where the name is known in full. In
    // the second row the a inside x and the a inside b belong to other objects, so only the second
    // a directly in y counts, at column 49.
    const Case cases[] = {
        {"{\"a\": 1,\n \"a\": 2}", "duplicate field `a` at line 2 column 5"},
        {R"({"x": {"a": 1}, "y": {"a": 1, "b": {"a": 2}, "a": 3}})", "duplicate field `a` at line 1 column 49"},
    };
    for (const auto& c : cases) {
        auto v = parse_strict(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().message(), c.message);
    }
    EXPECT_TRUE(parse_strict(R"([{"a": 1}, {"a": 2}])").has_value());
}

// Error messages may end up where the file's contents should not, so they give the position and
// leave the text out.
TEST(JsonStrict, ReportsWhereTheTextBreaksWithoutQuotingIt) {
    auto v = parse_strict("{\"key\": \"secret-value\",\n  oops}");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().line, 2u);
    EXPECT_EQ(v.error().message().find("secret-value"), std::string::npos);
    // A byte that is not valid UTF-8 is refused at its own column: the opening quote is at 7, the
    // bad byte at 8.
    auto bad = parse_strict("{\"a\": \"\xFF\"}");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().column, 8u);
}

// A large object reads in one pass: a search of the members before each new one made a
// 100,000-member file take many seconds.
TEST(JsonStrict, ReadsAHundredThousandMembersAndStillFindsARepeat) {
    std::string text = "{";
    for (int i = 0; i < 100'000; ++i) text += "\"key" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
    std::string whole = text + "\"last\": true}";
    auto v = parse_strict(whole);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    ASSERT_EQ(v->size(), 100'001u);
    EXPECT_EQ(v->begin().key(), "key0");
    EXPECT_EQ((*v)["key99999"], 99'999);

    auto repeated = parse_strict(text + "\"key7\": 1}");
    ASSERT_FALSE(repeated.has_value());
    // The repeated name fills columns 1 to 6 and the colon is at 7.
    EXPECT_EQ(repeated.error().message(), "duplicate field `key7` at line 100001 column 7");
}

TEST(JsonBounded, RefusesNestingPastItsDepthBeforeReadingIt) {
    using tc_agent::util::parse_bounded;
    struct Case {
        std::string text;
        bool read;
        std::string message;
    };
    // Objects and arrays count alike, the outermost as level 1, and closing one gives its level
    // back. Brackets inside strings do not count, and an escaped quote does not end the string: in
    // the fourth row the level-4 bracket is at column 14, after the string.
    const Case cases[] = {
        {R"({"a": [[1]]})", true, ""},
        {R"({"a": [[[1]]]})", false, "nested more than 3 deep at line 1 column 9"},
        {R"([{"a": {}}, [[]], {"b": "[[[[{{{{"}])", true, ""},
        {R"(["\"[[[[", [[[]]]])", false, "nested more than 3 deep at line 1 column 14"},
        // Far past the depth, and not even well formed: refused at the first level too many.
        {std::string(200'000, '[') + "1", false, "nested more than 3 deep at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto v = parse_bounded(c.text, 3);
        EXPECT_EQ(v.has_value(), c.read) << c.text.substr(0, 40);
        if (!v) {
            EXPECT_EQ(v.error().message(), c.message) << c.text.substr(0, 40);
        }
    }
}

TEST(JsonBounded, ListsRepeatedMembersAndKeepsTheLast) {
    auto v = tc_agent::util::parse_bounded(
        R"({"limits": {"level": "look", "may_skip": false, "level": "full"}, "call": [{"p/q": 1, "p/q": 2}], "id": "1", "id": "2"})",
        64);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    // Repeats are listed as JSON Pointers, so array positions appear as numbers and a slash within
    // a name is written ~1.
    EXPECT_EQ(v->repeated, (std::vector<std::string>{"/limits/level", "/call/0/p~1q", "/id"}));
    // A repeated member keeps its first place in the order but takes its last value.
    EXPECT_EQ(v->value.dump(), R"({"limits":{"level":"full","may_skip":false},"call":[{"p/q":2}],"id":"2"})");
    EXPECT_TRUE(v->repeats_within("/limits"));
    EXPECT_TRUE(v->repeats_within("/id"));
    // The match is by whole path steps, so "/i" does not cover "/id".
    EXPECT_FALSE(v->repeats_within("/i"));
    EXPECT_FALSE(v->repeats_within("/call/1"));

    // Here the repeat is limits itself, and the earlier level is gone from the value;
    // repeats_within must still report it.
    auto outer = tc_agent::util::parse_bounded(R"({"limits": {"level": "look"}, "limits": {}})", 64);
    ASSERT_TRUE(outer.has_value());
    EXPECT_TRUE(outer->repeats_within("/limits"));
}
