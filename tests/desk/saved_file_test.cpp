#include "tallowcreek_desktop_lib/desk/saved_file.hpp"

#include <gtest/gtest.h>

namespace {

using tallowcreek_desktop_lib::desk::Link;
using tallowcreek_desktop_lib::desk::read_saved;
using tallowcreek_desktop_lib::desk::Saved;
using tallowcreek_desktop_lib::desk::write_saved;
using tc_agent::desk::Kind;
using tc_agent::desk::Level;

TEST(ComputerJson, EmptyStateIsWrittenWithEveryKey) {
    EXPECT_EQ(*write_saved(Saved{}),
              "{\n"
              "  \"link\": null,\n"
              "  \"rules\": {\n"
              "    \"folders\": [],\n"
              "    \"whole\": null,\n"
              "    \"never\": [],\n"
              "    \"skip\": false,\n"
              "    \"always\": []\n"
              "  },\n"
              "  \"chosen\": false\n"
              "}");
}

Saved full_state() {
    Saved saved;
    saved.link = Link{"https://app.rota.test", "c-17", "Anna's desk", "tck_key"};
    saved.rules.folders = {{"/home/anna/Work", Level::change}, {"/home/anna/Ünïcode", Level::look}};
    saved.rules.whole = Level::look;
    saved.rules.never = {"/home/anna/Private"};
    saved.rules.skip = true;
    saved.rules.always = {{"/home/anna/Work", Kind::change, std::nullopt},
                          {"/home/anna/Work", Kind::run, "make \"all\""}};
    saved.chosen = true;
    return saved;
}

TEST(ComputerJson, FullStateGoldenBytesKeepFieldOrderAndNeverKeepSkip) {
    EXPECT_EQ(*write_saved(full_state()),
              "{\n"
              "  \"link\": {\n"
              "    \"base\": \"https://app.rota.test\",\n"
              "    \"id\": \"c-17\",\n"
              "    \"name\": \"Anna's desk\",\n"
              "    \"key\": \"tck_key\"\n"
              "  },\n"
              "  \"rules\": {\n"
              "    \"folders\": [\n"
              "      {\n"
              "        \"root\": \"/home/anna/Work\",\n"
              "        \"level\": \"change\"\n"
              "      },\n"
              "      {\n"
              "        \"root\": \"/home/anna/Ünïcode\",\n"
              "        \"level\": \"look\"\n"
              "      }\n"
              "    ],\n"
              "    \"whole\": \"look\",\n"
              "    \"never\": [\n"
              "      \"/home/anna/Private\"\n"
              "    ],\n"
              "    \"skip\": false,\n"
              "    \"always\": [\n"
              "      {\n"
              "        \"root\": \"/home/anna/Work\",\n"
              "        \"kind\": \"change\",\n"
              "        \"command\": null\n"
              "      },\n"
              "      {\n"
              "        \"root\": \"/home/anna/Work\",\n"
              "        \"kind\": \"run\",\n"
              "        \"command\": \"make \\\"all\\\"\"\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"chosen\": true\n"
              "}");
}

TEST(ComputerJson, WhatIsWrittenReadsBack) {
    Saved expected = full_state();
    expected.rules.skip = false;
    auto read = read_saved(*write_saved(full_state()));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected);
}

TEST(ComputerJson, APathThatIsNotUtf8CannotBeWritten) {
    Saved saved;
    saved.rules.folders = {{std::filesystem::path("/home/\xff"), Level::look}};
    EXPECT_FALSE(write_saved(saved));
}

struct ReadCase {
    const char* name;
    std::string text;
    bool readable;
    std::string error_part;  // for unreadable files, a part of the reader's message
};

TEST(ComputerJson, LenientAndStrictReads) {
    const std::string link = R"({"base":"https://app.rota.test","id":"1","name":"N","key":"k"})";
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", true, ""},
        {"only chosen", R"({"chosen": true})", true, ""},
        {"unknown keys at every level", R"({"x":1,"rules":{"y":2,"folders":[{"root":"/a","level":"look","z":3}]}})", true, ""},
        {"trailing white space", "{}  \n\t", true, ""},
        {"list form", "[" + link + R"(, {}, true])", true, ""},
        {"short list form", "[null]", true, ""},
        {"empty list form", "[]", true, ""},
        {"link list form", R"({"link":["https://app.rota.test","1","N","k"]})", true, ""},
        {"link missing id", R"({"link":{"base":"https://app.rota.test"}})", false, "missing field `id`"},
        {"link list too short", R"({"link":["a","b"]})", false, "invalid length 2"},
        {"duplicate top-level key", R"({"chosen":true,"chosen":false})", false, "duplicate field `chosen`"},
        {"duplicate key in link", R"({"link":{"base":"a","base":"b","id":"1","name":"N","key":"k"}})", false,
         "duplicate field `base`"},
        {"too long list", "[null, {}, true, 1]", false, "invalid length 4"},
        {"chosen of the wrong type", R"({"chosen":"yes"})", false, "invalid type: string \"yes\", expected a boolean"},
        {"a control character in a wrong value", R"({"chosen":"y\u0001s"})", false,
         "invalid type: string \"y\\u{1}s\", expected a boolean"},
        {"top level of the wrong type", R"("hello")", false, "expected struct Saved"},
        {"rules null", R"({"rules":null})", false, "invalid type: null"},
        {"unknown level word", R"({"rules":{"whole":"Look"}})", false, "unknown variant `Look`"},
        {"text after the value", "{} {}", false, "line 1"},
        {"not UTF-8", "{\"link\":null,\"x\":\"\xff\"}", false, ""},
        {"empty text", "", false, ""},
    };
    for (const auto& c : cases) {
        auto read = read_saved(c.text);
        EXPECT_EQ(read.has_value(), c.readable) << c.name << (read ? "" : ": " + read.error());
        if (!read && !c.error_part.empty()) {
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.name << ": " << read.error();
        }
    }
    auto only_chosen = read_saved(R"({"chosen": true})");
    EXPECT_EQ(*only_chosen, (Saved{std::nullopt, {}, true}));
    auto listed = read_saved("[" + link + R"(, {}, true])");
    EXPECT_EQ(listed->link->key, "k");
    EXPECT_TRUE(listed->chosen);
}

}  // namespace
