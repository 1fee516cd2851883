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

TEST(JsonStrict, ReportsWhereTheTextBreaksWithoutQuotingIt) {
    auto v = parse_strict("{\"key\": \"secret-value\",\n  oops}");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().line, 2u);
    EXPECT_EQ(v.error().message().find("secret-value"), std::string::npos);
    auto bad = parse_strict("{\"a\": \"\xFF\"}");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().column, 8u);
}
