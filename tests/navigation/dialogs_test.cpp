/*
 * Checks by plain value comparison how a page's alert, confirm or prompt becomes a Dialog, how the
 * person's response becomes the page's answer, and how a page address becomes the dialog's title.
 * A response names its button by position in the dialog's own list, where OK is 0, so the order in
 * which buttons are shown can change without changing what each one means. The last test ties
 * these together by sending positions from button_order back through page_answer.
 */
#include "tallowcreek_desktop_lib/mac_dialogs/dialog.hpp"

#include <gtest/gtest.h>

using namespace tallowcreek_desktop_lib::mac_dialogs;

TEST(PageDialogs, ButtonsAndFieldByKind) {
    EXPECT_EQ(alert("x"), (Dialog{Kind::alert, "x", {"OK"}, std::nullopt}));
    EXPECT_EQ(confirm("Sure?"), (Dialog{Kind::confirm, "Sure?", {"OK", "Cancel"}, std::nullopt}));
    EXPECT_EQ(prompt("Name", "Ann"), (Dialog{Kind::prompt, "Name", {"OK", "Cancel"}, "Ann"}));
    // A prompt with no default still has a field, an empty one. No field at all is nullopt, as for
    // alert and confirm.
    EXPECT_EQ(prompt("Name").field, "");
    // Markup in a page's text is text.
    EXPECT_EQ(alert("<b>%s</b>").message, "<b>%s</b>");
}

// Text counts only when button 0 was pressed, and an empty text is still an answer, distinct from
// nullopt. A prompt leaves confirmed false even on OK, because its answer is the text. Button -1
// stands for no button and gives the same result as Cancel.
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

// Web addresses give the lower-cased host without port or IPv6 brackets. The others give the fixed
// title, even the tc one, which does have a host part.
TEST(PageDialogs, TitledWithWhoIsAsking) {
    struct Case {
        const char* page;
        const char* title;
    };
    const Case cases[] = {
        {"https://app.rota.test/tickets/12?x=1#top", "app.rota.test"},
        {"http://localhost:8792/", "localhost"},
        {"HTTPS://Upper.Example/", "upper.example"},
        {"http://[::1]:8080/", "::1"},
        {"tc://app/index.html", "MIRELAN"},
        {"about:blank", "MIRELAN"},
        {"file:///home/ann/page.html", "MIRELAN"},
        {"data:text/html,<script>alert(1)</script>", "MIRELAN"},
        {"", "MIRELAN"},
        {"not a url", "MIRELAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(dialog_title(c.page), c.title) << c.page;
}

TEST(PageDialogs, CancelComesFirstAndEachButtonKeepsItsAnswer) {
    EXPECT_EQ(button_order(alert("x")), (std::vector<std::size_t>{0}));
    const auto sure = confirm("Sure?");
    const auto name = prompt("Name", "Ann");
    for (const auto& dialog : {sure, name}) {
        // The order holds indices into dialog.buttons: with OK at 0 and Cancel at 1 it is {1, 0}.
        const auto order = button_order(dialog);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(dialog.buttons[order[0]], "Cancel");
        EXPECT_EQ(dialog.buttons[order[1]], "OK");
    }
    // The button shown last still answers yes, the one shown first no.
    const auto order = button_order(sure);
    EXPECT_TRUE(page_answer(Kind::confirm, {static_cast<int>(order[1]), ""}).confirmed);
    EXPECT_FALSE(page_answer(Kind::confirm, {static_cast<int>(order[0]), ""}).confirmed);
    EXPECT_EQ(page_answer(Kind::prompt, {static_cast<int>(order[1]), "Bea"}).text, "Bea");
    EXPECT_EQ(page_answer(Kind::prompt, {static_cast<int>(order[0]), "Bea"}).text, std::nullopt);
}
