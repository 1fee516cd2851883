/*
 * Pins down the exact text and hash of an audit entry, and how a line is read back. The tests move
 * from canonical, which writes a JSON value in one fixed form, to hash_of and write_line, which
 * must agree on that form, and on to read_line, which has to return an entry with an unchanged
 * hash or an error naming the place. Most expectations are literal strings, because a change of a
 * single byte would break the chain of logs already written.
 */
#include "tc_agent/audit/entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;
using tc_agent::audit::canonical;
using tc_agent::audit::Entry;
using tc_agent::audit::hash_of;
using tc_agent::audit::read_line;
using tc_agent::audit::write_line;
using tc_agent::audit::zero_hash;

namespace {

std::string canonical_text(const json& value) {
    std::string out;
    canonical(value, out);
    return out;
}

// The data keys are out of order on purpose. The literal hash in the HashOf test depends on every
// value here, so changing one means working that hash out again. The hash member is left empty for
// callers to fill in.
Entry sample_entry() {
    return Entry{0,
                 1700000000000,
                 "Desk \xC3\xA9",
                 "step",
                 json::parse(R"({"b": 1, "a": [true, null, -5, 1.5e-7, -0.0, "x\ny"]})"),
                 std::string(zero_hash),
                 {}};
}

}  // namespace

TEST(Canonical, WritesEachKindOfValueInOneExactForm) {
    struct Case {
        json value;
        const char* text;
    };
    // Two rules matter most for the hash. A floating point value keeps a mark of its kind, so 5.0
    // is written "5.0" and never "5". NaN and infinity, which JSON cannot express, become null.
    // The integer cases sit at the ends of the unsigned and signed 64-bit ranges, where a detour
    // through double would lose digits.
    const Case cases[] = {
        {json::parse(R"({"b": {"d": 1, "c": [3, 1]}, "a": null})"), R"({"a":null,"b":{"c":[3,1],"d":1}})"},
        // Keys are ordered by their bytes: upper before lower case, a prefix first,
        // non-ASCII after ASCII.
        {json::parse(R"({"\u00e9": 1, "ab": 2, "a": 3, "Z": 4})"), "{\"Z\":4,\"a\":3,\"ab\":2,\"\xC3\xA9\":1}"},
        {json("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9"), "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\""},
        {json("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\""},
        {json(true), "true"},
        {json(-5), "-5"},
        {json(0), "0"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(-0.0), "-0.0"},
        {json(1.5e-7), "1.5e-7"},
        {json(5.0), "5.0"},
        {json(0.1), "0.1"},
        {json(-2.5), "-2.5"},
        {json(1e20), "1e20"},
        {json(1.7976931348623157e308), "1.7976931348623157e308"},
        {json(5e-324), "5e-324"},
        {json(std::nan("")), "null"},
        {json(std::numeric_limits<double>::infinity()), "null"},
        {json::array(), "[]"},
        {json::object(), "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_text(c.value), c.text) << c.value.dump();
}

// Long runs of plain bytes are copied in words; a byte to escape must be found wherever
// it stands in such a run, and only those bytes.
TEST(Canonical, EscapesAByteWhereverItStandsInALongString) {
    struct Case {
        char byte;
        std::string written;
    };
    // Besides the bytes to escape, the list holds their neighbours: space follows the last control
    // byte 1F, ! and # surround the quote, and the square brackets surround the backslash. A range
    // test that is off by one would catch one of these.
    const Case cases[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x00', "\\u0000"},
                          {'\x1f', "\\u001f"}, {'\x7f', "\x7f"}, {' ', " "}, {'!', "!"}, {'#', "#"},
                          {'[', "["}, {']', "]"}};
    for (const auto& c : cases) {
        // With words of 8 bytes, positions 0 to 15 fill two whole words and 16 to 19 fall in the
        // remainder, so each place in a word and the tail are covered. For at = 3 the expected
        // text is 3 letters, the written form, then 16 letters.
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'a');
            text[at] = c.byte;
            const auto expected = "\"" + std::string(at, 'a') + c.written + std::string(19 - at, 'a') + "\"";
            EXPECT_EQ(canonical_text(json(text)), expected) << int(c.byte) << " at " << at;
        }
    }
}

TEST(Canonical, ReadsBackToTheSameTextAndNumberKinds) {
    // Each number must come back as the same kind (integer or not), or the hash moves.
    for (const char* text : {"-0.0", "1.5e-7", "-5", "18446744073709551615", "-9223372036854775808", "5.0",
                             "1e20", "123456.789", "2.2250738585072014e-308"}) {
        // The first pass gives the canonical text, and the second must not change it. Reading -0.0
        // as an integer, for example, would drop the sign and the fraction.
        auto once = canonical_text(json::parse(text));
        EXPECT_EQ(canonical_text(json::parse(once)), once) << text;
    }
}

TEST(HashOf, HashesTheSixMembersInSortedOrderIgnoringTheOwnHash) {
    // The hash covers the members sorted by name, at_ms first and seq last, whereas write_line
    // puts seq first. Hashing the written line would therefore give a different result.
    auto entry = sample_entry();
    // SHA-256 of {"at_ms":1700000000000,"data":{"a":[true,null,-5,1.5e-7,-0.0,"x\ny"],"b":1},
    // "device":"Desk é","kind":"step","prev":"000…0","seq":0}, worked out by hand.
    EXPECT_EQ(hash_of(entry), "ce8ee84a31e5256b4220569df7fb0c2353c77d4ae592a13065f5b6d5d61077ab");
    // The hash is stored in the entry it was computed from, so it must not feed into itself;
    // otherwise no stored entry could be verified.
    entry.hash = "ignored";
    EXPECT_EQ(hash_of(entry), "ce8ee84a31e5256b4220569df7fb0c2353c77d4ae592a13065f5b6d5d61077ab");
}

TEST(WriteLine, WritesFieldOrderCompactlyWithSortedData) {
    auto entry = sample_entry();
    entry.hash = hash_of(entry);
    EXPECT_EQ(write_line(entry), "{\"seq\":0,\"at_ms\":1700000000000,\"device\":\"Desk \xC3\xA9\",\"kind\":\"step\","
                                 "\"data\":{\"a\":[true,null,-5,1.5e-7,-0.0,\"x\\ny\"],\"b\":1},\"prev\":\"" +
                                     std::string(zero_hash) + "\",\"hash\":\"" + entry.hash + "\"}");
}

TEST(ReadLine, GivesBackAnEntryWithTheSameHash) {
    auto entry = sample_entry();
    entry.device = "tab\there \"quoted\" \\ \x01 \xE6\x97\xA5\xE6\x9C\xAC";
    entry.kind = "file_read";
    // 0.30000000000000004 needs all 17 digits to stay distinct from 0.3, and the string holds a
    // NUL that must not cut the text short.
    entry.data = json::parse(
        R"({"z": {"y": [{"b": -0.0, "a": 1.5e-7}]}, "n": -5, "big": 18446744073709551615, "f": 0.30000000000000004,
            "s": "\u0000\u001f\r\n/\u00e9"})");
    entry.hash = hash_of(entry);
    auto back = read_line(write_line(entry));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, entry);
    EXPECT_EQ(hash_of(*back), entry.hash);
    EXPECT_EQ(write_line(*back), write_line(entry));
}

TEST(ReadLine, AcceptsOtherKeysWhiteSpaceAndTheArrayForm) {
    auto entry = sample_entry();
    entry.hash = hash_of(entry);
    const std::string values = "0, 1700000000000, \"Desk \xC3\xA9\", \"step\", {\"a\": [true, null, -5, 1.5e-7, "
                               "-0.0, \"x\\ny\"], \"b\": 1}, \"" +
                               std::string(zero_hash) + "\", \"" + entry.hash + "\"";
    // The seq of 9 nested under "note" must not be taken for the entry's own. The substr strips
    // the outer braces so that keys can be put before and after the members. The last line starts
    // with a UTF-8 byte order mark.
    const std::string lines[] = {
        "{\"note\": [1, {\"seq\": 9}], " + write_line(entry).substr(1, write_line(entry).size() - 2) +
            ", \"later\": 1}",
        " [" + values + "] ",
        "\xEF\xBB\xBF" + write_line(entry),
    };
    for (const auto& line : lines) {
        auto back = read_line(line);
        ASSERT_TRUE(back.has_value()) << line << ": " << back.error();
        EXPECT_EQ(*back, entry) << line;
    }
}

TEST(ReadLine, NamesTheProblemAndWhereItIs) {
    const std::string z = std::string(zero_hash);
    struct Case {
        std::string line;
        std::string message;
    };
    // Columns count from 1 and point to where the problem became certain: the last character of a
    // value of the wrong type, the colon after a repeated key, or the closing bracket when
    // something is missing. In {"seq":-1} the digit 1 is column 9.
    const Case cases[] = {
        {"{}", "missing field `seq` at line 1 column 2"},
        {R"({"seq":0,"at_ms":1,"device":"d","kind":"k","data":null,"prev":"p"} )",
         "missing field `hash` at line 1 column 66"},
        {R"({"seq":0,"kind":"a","kind":"b"})", "duplicate field `kind` at line 1 column 27"},
        {R"({"seq":0,"data":{"a":1,"a":2}})", "duplicate field `a` at line 1 column 27"},
        {R"({"seq":"0"})", "invalid type: a string, expected u64 at line 1 column 10"},
        {R"({"seq":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {R"({"seq":0,"at_ms":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
        {R"({"device":7})", "invalid type: integer `7`, expected a string at line 1 column 11"},
        {R"([0,1,"d","k",null,"p"])", "invalid length 6, expected struct Entry with 7 elements at line 1 column 22"},
        {R"([0,1,"d","k",null,"p","h",8])", "trailing characters at line 1 column 27"},
        {R"([0,1,2])", "invalid type: integer `2`, expected a string at line 1 column 6"},
        {"17", "invalid type: integer `17`, expected struct Entry at line 1 column 2"},
        {R"({"seq":0} x)", "syntax error while parsing value - unexpected 'x'"},  // prefix checked below
        {R"({"seq":0,)", "syntax error while parsing object key"},
    };
    for (const auto& c : cases) {
        auto got = read_line(c.line);
        ASSERT_FALSE(got.has_value()) << c.line;
        if (c.message.starts_with("syntax error")) {
            // The first 31 characters end inside the word after "parsing" ("valu" or "obje"), so
            // the parser's own wording beyond that is not compared.
            EXPECT_TRUE(got.error().starts_with(c.message.substr(0, 31))) << got.error();
            EXPECT_NE(got.error().find(" at line 1 column "), std::string::npos) << got.error();
        } else {
            EXPECT_EQ(got.error(), c.message) << c.line;
        }
    }
}

TEST(ReadLine, RefusesEndlessNestingWithoutExhaustingTheStack) {
    // The opening brace is level 1, so the 1024th square bracket is level 1025 and the first one
    // too deep. The text before the brackets is 8 characters long, which puts that bracket at
    // column 8 + 1024 = 1032.
    const std::string deep = "{\"data\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    auto got = read_line(deep);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "nesting deeper than 1024 levels at line 1 column 1032");
    // Brackets inside strings do not count.
    Entry entry{0, 0, "[[[[", "{{{{", json(std::string(5000, '[')), std::string(zero_hash), {}};
    entry.hash = hash_of(entry);
    EXPECT_TRUE(read_line(write_line(entry)).has_value());
}
