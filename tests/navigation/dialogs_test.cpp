#include "tallowcreek_desktop_lib/mac_dialogs/dialog.hpp"

#include <gtest/gtest.h>

using namespace tallowcreek_desktop_lib::mac_dialogs;

TEST(PageDialogs, ButtonsAndFieldByKind) {
    EXPECT_EQ(alert("x"), (Dialog{Kind::alert, "x", {"OK"}, std::nullopt}));
    EXPECT_EQ(confirm("Sure?"), (Dialog{Kind::confirm, "Sure?", {"OK", "Cancel"}, std::nullopt}));
    EXPECT_EQ(prompt("Name", "Ann"), (Dialog{Kind::prompt, "Name", {"OK", "Cancel"}, "Ann"}));
    EXPECT_EQ(prompt("Name").field, "");
    // Markup in a page's text is text.
    EXPECT_EQ(alert("<b>%s</b>").message, "<b>%s</b>");
}

TEST(PageDialogs, AnswersTheOkButtonOnly) {
    struct Case {
        Kind kind;
        Response response;
        PageAnswer expect;
    };
    const Case cases[] = {
        {Kind::confirm, {0, ""}, {true, std::nullopt}},
        {Kind::confirm, {1, ""}, {false, std::nullopt}},
        {Kind::confirm, {-1, ""}, {false, std::nullopt}},
        {Kind::prompt, {0, "edited"}, {false, "edited"}},
        {Kind::prompt, {0, ""}, {false, ""}},
        {Kind::prompt, {1, "edited"}, {false, std::nullopt}},
        {Kind::prompt, {-1, "edited"}, {false, std::nullopt}},
        {Kind::alert, {0, ""}, {false, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(page_answer(c.kind, c.response), c.expect) << c.response.button;
}
