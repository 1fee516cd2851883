/*
 * Tests how the page script is built: values are written as JSON texts into seven slots, which
 * then replace the numbered markers in a template. Slot numbers in the markers start at 1, so
 * slots[0] fills @@1@@.
 */
#include "tallowcreek_desktop_lib/page_script.hpp"
#include "tallowcreek_desktop_lib/workspace.hpp"

#include <gtest/gtest.h>

using namespace tallowcreek_desktop_lib;

TEST(PageScript, SlotsAreJsonTextsInTheirOrder) {
    const auto slots = page_script_slots(*WebAddress::parse("http://localhost:8792"), true);
    EXPECT_EQ(slots[0], R"("http://localhost:8792/")");
    EXPECT_EQ(slots[1], "true");
    EXPECT_EQ(slots[2], "true");
    EXPECT_EQ(slots[3], R"("0.2.1")");
    EXPECT_EQ(slots[4], "\"" + std::string(hosts::live) + "\"");
    EXPECT_EQ(slots[5], "\"" + std::string(hosts::solutions) + "\"");
    EXPECT_EQ(slots[6], "[\"" + std::string(hosts::live) + "\",\"" + std::string(hosts::solutions) + "\",\"" +
                            std::string(hosts::demo) + "\"]");
    // The second slot follows the flag passed as the second argument.
    EXPECT_EQ(page_script_slots(live_address(), false)[1], "false");
}

TEST(PageScript, TheTargetIsEscapedAsAJsonString) {
    // The C++ literal ends in one backslash, which JSON writes as two. The text that looks like a
    // marker stays as it is.
    const auto target = WebAddress::parse("http://localhost:1/a%22b/'c'/@@2@@?q=\\");
    ASSERT_TRUE(target);
    const auto slots = page_script_slots(*target, false);
    EXPECT_EQ(slots[0], R"("http://localhost:1/a%22b/'c'/@@2@@?q=\\")");
}

TEST(PageScript, FillsEverySlotInOnePass) {
    // The first value itself contains @@2@@. Filling slot after slot would turn it into "B"; a
    // single pass never looks at text it has put in.
    PageSlots slots = {"\"@@2@@\"", "B", "C", "D", "E", "F", "G"};
    struct Case {
        const char* script;
        const char* filled;
    };
    // In "@@@@1@@" the first two signs start no marker and stay, and the match begins at the
    // third. Numbers outside 1 to 7 and markers with a sign missing are left alone.
    const Case cases[] = {
        {"x=@@1@@;y=@@2@@", "x=\"@@2@@\";y=B"},
        {"@@7@@@@6@@@@5@@@@4@@@@3@@", "GFEDC"},
        {"@@@@1@@", "@@\"@@2@@\""},
        {"@@8@@ @@0@@ @@1@ @1@@ @@", "@@8@@ @@0@@ @@1@ @1@@ @@"},
        {"@@3@@", "C"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_slots(c.script, slots), c.filled) << c.script;
}

TEST(PageScript, TheBuiltInTemplateUsesEachSlotAndLeavesNoMarker) {
    const std::string_view script = page_script_template();
    for (char n = '1'; n <= '7'; ++n)
        EXPECT_NE(script.find(std::string("@@") + n + "@@"), std::string_view::npos) << n;
    const std::string filled = page_script(live_address(), true);
    // Any marker left over would contain "@@", so one search covers them all.
    EXPECT_EQ(filled.find("@@"), std::string::npos);
    EXPECT_NE(filled.find("firstRun: true"), std::string::npos);
    EXPECT_NE(filled.find("var TARGET = \"" + live_address().text + "\";"), std::string::npos);
}
