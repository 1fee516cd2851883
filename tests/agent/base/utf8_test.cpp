#include "tc_agent/util/utf8.hpp"

#include <gtest/gtest.h>

#include "tc_agent/util/unicode.hpp"

using namespace tc_agent::util;

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", r},
        {"a\xE2\x82z", "a" + r + "z"},              // truncated three-byte sequence: one subpart
        {"\xF0\x9F\x98", r},                         // truncated four-byte sequence
        {"\xED\xA0\x80", r + r + r},                 // a surrogate: lead byte then two strays
        {"\xC0\xAF", r + r},                         // overlong: neither byte starts a subpart
        {"\xE2\x82\xAC\x80", "\xE2\x82\xAC" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, FloorNeverSplitsACharacter) {
    const std::string s = "a\xE2\x82\xAC" "b";  // a € b
    EXPECT_EQ(utf8_floor(s, 1), 1u);
    EXPECT_EQ(utf8_floor(s, 2), 1u);
    EXPECT_EQ(utf8_floor(s, 3), 1u);
    EXPECT_EQ(utf8_floor(s, 4), 4u);
    EXPECT_EQ(utf8_floor(s, 99), s.size());
}

TEST(Unicode, LowerUsesFullMappings) {
    EXPECT_EQ(lower("ABC"), "abc");
    EXPECT_EQ(lower("\xC4\xB0"), "i\xCC\x87");             // İ → i + combining dot
    EXPECT_EQ(lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ → σας
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white("\xE2\x80\x83 x y\t\xC2\xA0"), "x y");  // em space, no-break space
    EXPECT_EQ(trim_white_end("  con \xE3\x80\x80"), "  con");
    EXPECT_EQ(trim_white(" \n"), "");
}
