/*
 * Checks how read_call turns a JSON value into a Call, and the exact wording it gives back when it
 * refuses one. The texts go through two helpers: read expects success and hands back the Call,
 * error_of expects refusal and hands back the message. Tests then take the expected alternative
 * out with std::get, which throws if another tool was read. The object form, the array form,
 * numeric limits and values built in code are covered in turn.
 */
#include "tc_agent/desk/call.hpp"

#include <gtest/gtest.h>

using namespace tc_agent::desk;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Parses into ordered_json, so members reach read_call in written order. A refusal is recorded
// without stopping the test, and a default Call is returned; std::get for a different tool then
// throws, which also fails the test.
Call read(const char* text) {
    auto call = read_call(ordered_json::parse(text));
    EXPECT_TRUE(call.has_value()) << text << ": " << (call ? "" : call.error());
    return call ? *call : Call{};
}

// Parses into plain json, which sorts members by key, so read_call is exercised with both JSON
// types. An unexpected success yields an empty string, which then also fails the comparison with
// the expected message.
std::string error_of(const char* text) {
    auto call = read_call(json::parse(text));
    EXPECT_FALSE(call.has_value()) << text;
    return call ? "" : call.error();
}

}  // namespace

TEST(CallSchema, EachToolReadsWithItsDefaults) {
    auto find = std::get<call::Find>(read(R"({"tool": "find", "path": "~/Work"})"));
    EXPECT_EQ(find.path, "~/Work");
    EXPECT_EQ(find.name, "");
    EXPECT_EQ(find.text, "");

    auto first = std::get<call::Read>(read(R"({"tool": "read", "path": "/a"})"));
    // The tool member is found by name, so it may come last. An omitted from reads as 0.
    auto last = std::get<call::Read>(read(R"({"path": "/a", "from": 7, "tool": "read"})"));
    EXPECT_EQ(first.from, 0u);
    EXPECT_EQ(last.path, "/a");
    EXPECT_EQ(last.from, 7u);

    // Members that no tool field claims, such as extra here, are ignored instead of refused, and
    // replace defaults to false.
    auto write = std::get<call::Write>(read(R"({"tool": "write", "path": "/a", "content": "x", "extra": [1]})"));
    EXPECT_EQ(write.content, "x");
    EXPECT_FALSE(write.replace);

    // The name member belongs to find, not edit, so its wrong type (a number) does no harm here.
    auto edit = std::get<call::Edit>(read(R"({"tool": "edit", "path": "/a", "old": "1", "new": "2", "name": 3})"));
    EXPECT_EQ(edit.old, "1");
    EXPECT_EQ(edit.new_, "2");

    auto run = std::get<call::Run>(read(R"({"tool": "run", "folder": "~", "command": "ls", "seconds": 30})"));
    EXPECT_EQ(run.seconds, 30u);
    EXPECT_EQ(std::get<call::Run>(read(R"({"tool": "run", "folder": "~", "command": "ls"})")).seconds, 0u);

    auto move = std::get<call::Move>(read(R"({"tool": "move", "from": "/a", "to": "/b"})"));
    EXPECT_EQ(move.to, "/b");
    EXPECT_EQ(std::get<call::Delete>(read(R"({"tool": "delete", "path": "/d"})")).path, "/d");

    // These names stand in the order of the alternatives in Call. Adding or moving a tool there
    // means changing both arrays alike, because the loop compares index() with the array position.
    // The empty strings also show that a required field must be present but may be empty.
    const char* names[] = {"list", "find", "read", "write", "edit", "folder", "copy", "move", "delete", "run"};
    const char* calls[] = {
        R"({"tool": "list", "path": ""})",
        R"({"tool": "find", "path": ""})",
        R"({"tool": "read", "path": ""})",
        R"({"tool": "write", "path": "", "content": ""})",
        R"({"tool": "edit", "path": "", "old": "", "new": ""})",
        R"({"tool": "folder", "path": ""})",
        R"({"tool": "copy", "from": "", "to": ""})",
        R"({"tool": "move", "from": "", "to": ""})",
        R"({"tool": "delete", "path": ""})",
        R"({"tool": "run", "folder": "", "command": ""})",
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        auto call = read(calls[i]);
        EXPECT_EQ(call.index(), i) << calls[i];
        EXPECT_EQ(tool_name(call), names[i]);
    }
}

TEST(CallSchema, ArrayFormGivesFieldsInOrder) {
    // The array form has no member names, so position alone decides the field: the tool name
    // first, then the fields in declared order.
    auto copy = std::get<call::Copy>(read(R"(["copy", "/a", "/b"])"));
    EXPECT_EQ(copy.from, "/a");
    EXPECT_EQ(copy.to, "/b");
    // Trailing optional fields may be left off; text falls back to its default.
    auto find = std::get<call::Find>(read(R"(["find", "/a", "report"])"));
    EXPECT_EQ(find.name, "report");
    EXPECT_EQ(find.text, "");
    // The lengths count the tool name too: copy with one path has length 2, while the name and two
    // required paths make 3.
    EXPECT_EQ(error_of(R"(["copy", "/a"])"), "invalid length 2, expected at least 3 elements in sequence");
    EXPECT_EQ(error_of(R"(["list", "/a", "/b"])"), "invalid length 3, expected at most 2 elements in sequence");
    EXPECT_EQ(error_of(R"([])"), "invalid length 0, expected a tool name");
    // Values in an array pass the same type and range checks as object members.
    EXPECT_EQ(error_of(R"(["read", "/a", -1])"), "invalid value: integer `-1`, expected u64");
}

TEST(CallSchema, RefusalsUseTheReadersWords) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Wrong kinds are "invalid type", while numbers of a fitting kind but out of range are
    // "invalid value". The two integers beyond 64 bits show up as floating point because the JSON
    // parser falls back to a double: -9223372036854775809 is one below the smallest signed value
    // and 18446744073709551616 is one above the largest unsigned one. A written 1.0 is refused by
    // type even though its value is whole. Tool names are matched by exact letter case, so Read is
    // unknown.
    const Case cases[] = {
        {"null", "invalid type: null, expected internally tagged enum Call"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Call"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Call"},
        {R"("read")", "invalid type: string \"read\", expected internally tagged enum Call"},
        {R"({"path": "/a"})", "missing field `tool`"},
        {R"({"tool": 5, "path": "/a"})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"tool": "Read", "path": "/a"})",
         "unknown variant `Read`, expected one of `list`, `find`, `read`, `write`, `edit`, `folder`, `copy`, `move`, "
         "`delete`, `run`"},
        {R"({"tool": "write", "path": "/a"})", "missing field `content`"},
        {R"({"tool": "copy", "to": "/a"})", "missing field `from`"},
        {R"({"tool": "list", "path": 1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"tool": "list", "path": ["/a"]})", "invalid type: sequence, expected a string"},
        {R"({"tool": "list", "path": {}})", "invalid type: map, expected a string"},
        {R"({"tool": "list", "path": null})", "invalid type: null, expected a string"},
        {R"({"tool": "write", "path": "/a", "content": "", "replace": "yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"tool": "read", "path": "/a", "from": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"tool": "read", "path": "/a", "from": -9223372036854775809})",
         "invalid value: floating point `-9.223372036854776e+18`, expected u64"},
        {R"({"tool": "read", "path": "/a", "from": 1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"tool": "read", "path": "/a", "from": "3"})", "invalid type: string \"3\", expected u64"},
        {R"({"tool": "run", "folder": "/", "command": "x", "seconds": 18446744073709551616})",
         "invalid value: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"tool": "run", "folder": "/", "command": "x", "seconds": true})",
         "invalid type: boolean `true`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
    // The largest unsigned 64-bit value is still accepted whole, one below the refused number in
    // the table.
    EXPECT_EQ(std::get<call::Run>(read(R"({"tool": "run", "folder": "/", "command": "x",
                                           "seconds": 18446744073709551615})"))
                  .seconds,
              18446744073709551615u);
}

TEST(CallSchema, NumbersBuiltInCodeReadLikeParsedOnes) {
    // A literal int is stored by the library as a signed number, whereas parsing the text 5 gives
    // an unsigned one. Both must be accepted for from, so a check for the unsigned kind alone
    // would fail here.
    json built = {{"tool", "read"}, {"path", "/a"}, {"from", 5}};
    EXPECT_EQ(std::get<call::Read>(read_call(built).value()).from, 5u);
    built["from"] = -5;
    EXPECT_EQ(read_call(built).error(), "invalid value: integer `-5`, expected u64");
}

TEST(CallSchema, RepeatedMemberKeepsTheLastValue) {
    // The JSON library itself overwrites the first path while parsing, so read_call sees only "/b"
    // and has no repeat to refuse.
    auto call = read_call(json::parse(R"({"tool": "list", "path": "/a", "path": "/b"})"));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(std::get<call::List>(*call).path, "/b");
}
