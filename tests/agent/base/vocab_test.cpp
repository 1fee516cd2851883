/*
 * Pins the text forms of the permission settings. JSON text goes through the parse functions,
 * which give back either a value or an error string; write_json goes the other way and read_rules
 * takes its JSON back in. Whole strings are compared, so key order, explicit nulls and the wording
 * of errors are all part of what is checked. The tests share no state and can run in any order.
 */
#include "tc_agent/desk/vocab.hpp"

#include <gtest/gtest.h>

using namespace tc_agent::desk;
using nlohmann::ordered_json;

TEST(Vocab, LowerIsTheMinimumAndNamesAreFixed) {
    // The smaller level is wanted from either side: (change, look) and (look, full) both give
    // look, so a version that just returned one of its arguments would fail.
    EXPECT_EQ(lower(Level::change, Level::look), Level::look);
    EXPECT_EQ(lower(Level::full, Level::full), Level::full);
    EXPECT_EQ(lower(Level::look, Level::full), Level::look);
    EXPECT_LT(Level::look, Level::change);
    EXPECT_LT(Level::change, Level::full);
    EXPECT_EQ(display_name(Level::look), "Look only");
    EXPECT_EQ(display_name(Level::change), "Look and change");
    EXPECT_EQ(display_name(Level::full), "Full access");
    // The enumerator ends in an underscore because delete is a C++ keyword; the word written out
    // has none.
    EXPECT_EQ(word(Kind::delete_), "delete");
}

TEST(Vocab, EmptyObjectsGiveTheStartingState) {
    EXPECT_EQ(parse_rules("{}").value(), Rules{});
    EXPECT_EQ(parse_limits("{}").value(), Limits{});
    EXPECT_FALSE(parse_limits("{}")->level.has_value());

    auto limits = parse_limits(R"({"level": null, "may_skip": true})").value();
    // A null level reads the same as an absent one. The third member was not in the text and keeps
    // its default of false.
    EXPECT_EQ(limits, (Limits{std::nullopt, true, false}));
}

TEST(Vocab, RulesWriteEveryKeyInOrderAndReadBack) {
    Rules rules;
    // The deeper folder comes first on purpose: sorted by path, /home/me would come before
    // /home/me/Work, so the expected text below also shows that a list keeps its given order.
    rules.folders = {{"/home/me/Work", Level::change}, {"/home/me", Level::look}};
    rules.whole = Level::look;
    rules.never = {"/home/me/Private"};
    rules.skip = true;
    rules.always = {{"/home/me/Work", Kind::run, "make"}, {"/home/me", Kind::delete_, std::nullopt}};
    auto written = write_json(rules).value();
    // Comparing dumped text rather than JSON values pins the key order. With sorted keys `always`
    // would come first, not last.
    EXPECT_EQ(written.dump(),
              R"({"folders":[{"root":"/home/me/Work","level":"change"},{"root":"/home/me","level":"look"}],)"
              R"("whole":"look","never":["/home/me/Private"],"skip":true,)"
              R"("always":[{"root":"/home/me/Work","kind":"run","command":"make"},)"
              R"({"root":"/home/me","kind":"delete","command":null}]})");
    EXPECT_EQ(read_rules(written).value(), rules);

    // Defaults are written out in full, as null, false or an empty list, and no key is dropped.
    EXPECT_EQ(write_json(Rules{}).value().dump(),
              R"({"folders":[],"whole":null,"never":[],"skip":false,"always":[]})");
    // For Limits write_json hands back the JSON itself, while for Rules, grants and always entries
    // it gives a result that has to be unwrapped first.
    EXPECT_EQ(write_json(Limits{Level::full, true, false}).dump(), R"({"level":"full","may_skip":true,"whole":false})");
}

TEST(Vocab, AlwaysWithoutCommandWritesNull) {
    auto always = parse_always(R"({"root": "/w", "kind": "run"})").value();
    EXPECT_FALSE(always.command.has_value());
    EXPECT_EQ(write_json(always).value().dump(), R"({"root":"/w","kind":"run","command":null})");
}

TEST(Vocab, PathsAreTakenAsTheyStand) {
    // The unknown member `extra`, nested values and all, is passed over without an error. The root
    // keeps its leading and trailing spaces, and the tilde is not expanded.
    auto grant = parse_folder_grant(R"({"root": "  ~/Work ", "level": "full", "extra": [1, {"x": 2}]})").value();
    EXPECT_EQ(grant.root.native(), "  ~/Work ");
    EXPECT_EQ(grant.level, Level::full);
}

TEST(Vocab, PathThatIsNotUtf8CannotBeWritten) {
    Rules rules;
    // The byte FF occurs nowhere in UTF-8, and the C3 in the grant below opens a two-byte
    // character that never ends. Linux allows both in file names but JSON text cannot hold them,
    // so writing has to fail.
    rules.never = {std::string("/home/me/\xff")};
    EXPECT_FALSE(write_json(rules).has_value());
    EXPECT_FALSE(write_json(FolderGrant{std::string("/a\xc3"), Level::look}).has_value());
}

TEST(Vocab, ReadErrorsUseTheReadersWords) {
    struct Case {
        const char* text;
        const char* error;
    };
    // An error tells what was found and what was expected, but not where: a missing `root` reads
    // the same in a folder entry as in an always entry.
    const Case rules_cases[] = {
        {R"({"folders": [{"level": "look"}]})", "missing field `root`"},
        {R"({"folders": [{"root": "/a"}]})", "missing field `level`"},
        {R"({"folders": [{"root": "/a", "level": "Look"}]})",
         "unknown variant `Look`, expected one of `look`, `change`, `full`"},
        {R"({"whole": "all"})", "unknown variant `all`, expected one of `look`, `change`, `full`"},
        {R"({"whole": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"whole": true})", "invalid type: boolean `true`, expected a string"},
        {R"({"whole": 1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"whole": []})", "invalid type: sequence, expected a string"},
        {R"({"whole": {}})", "invalid type: map, expected a string"},
        {R"({"never": [null]})", "invalid type: null, expected a string"},
        {R"({"never": "/a"})", "invalid type: string \"/a\", expected a sequence"},
        {R"({"skip": "x"})", "invalid type: string \"x\", expected a boolean"},
        {R"({"folders": {}})", "invalid type: map, expected a sequence"},
        {R"({"folders": [5]})", "invalid type: integer `5`, expected struct FolderGrant"},
        {R"({"always": [{"root": "/a", "kind": "Run"}]})",
         "unknown variant `Run`, expected one of `look`, `change`, `delete`, `run`"},
        {R"({"always": [{"root": "/a", "kind": "run", "command": 7}]})", "invalid type: integer `7`, expected a string"},
        {R"({"always": [{"kind": "run"}]})", "missing field `root`"},
        {R"({"always": [{"root": "/a"}]})", "missing field `kind`"},
        {R"([])", "invalid type: sequence, expected struct Rules"},
    };
    for (const auto& c : rules_cases) {
        auto read = parse_rules(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
    // `whole` differs between the two types. In Rules it is a level name or null, in Limits a
    // plain boolean, so null is refused here.
    const Case limits_cases[] = {
        {R"({"level": "Full"})", "unknown variant `Full`, expected one of `look`, `change`, `full`"},
        {R"({"may_skip": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"whole": null})", "invalid type: null, expected a boolean"},
        {R"(null)", "invalid type: null, expected struct Limits"},
    };
    for (const auto& c : limits_cases) {
        auto read = parse_limits(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

TEST(Vocab, TextWithARepeatedMemberIsRefusedWithItsPlace) {
    auto top = parse_rules(R"({"skip": true, "skip": false})");
    ASSERT_FALSE(top.has_value());
    // rfind with position 0 tests for a prefix, which leaves the column number open.
    EXPECT_EQ(top.error().rfind("duplicate field `skip` at line 1 column ", 0), 0u) << top.error();
    auto nested = parse_rules("{\"folders\": [{\"root\": \"/a\",\n \"level\": \"look\", \"root\": \"/b\"}]}");
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().rfind("duplicate field `root` at line 2 column ", 0), 0u) << nested.error();
    // The same member name in two different objects is no repetition.
    EXPECT_TRUE(parse_rules(R"({"folders": [{"root": "/a", "level": "look"}, {"root": "/b", "level": "full"}]})"));
}

TEST(Vocab, BrokenTextIsAReadError) {
    auto read = parse_rules("{\"skip\": tru}");
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find("line 1"), std::string::npos);
}
