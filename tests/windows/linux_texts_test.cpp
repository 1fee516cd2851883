// The sentences that once named places of another desktop, in the words of this one: the
// icon lives in the top bar or system tray, linking happens in the workspace, and the
// assistant is told which system it writes commands for.
#include <gtest/gtest.h>

#include <string>

#include "config/pages.hpp"
#include "tallowcreek_desktop_lib/desk/step.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"
#include "tallowcreek_desktop_lib/updates/updates.hpp"

namespace {

using namespace tallowcreek_desktop_lib;

// Uses EXPECT because a fatal assertion can't be used in a function that returns a value. A
// missing page is reported here and gives an empty string, so the search for a sentence in it
// fails as well.
std::string page_text(const char* name) {
    auto page = config::page(name);
    EXPECT_TRUE(page) << name;
    return page ? page->bytes : std::string();
}

TEST(LinuxTexts, NameThisDesktopsPlaces) {
    // given must equal said to the letter and must not contain not_said; where names the sentence
    // in a failure message.
    struct Case {
        const char* where;
        std::string given;
        std::string said;
        std::string not_said;
    };
    // A default Inner has no folders and no whole computer open, which is the state that brings
    // the "nothing is open" note.
    const Case cases[] = {
        {"the notice of the first close", still_running_notice().body,
         "New tickets will still notify you. Quit from the MIRELAN icon in your desktop's top bar or system tray.",
         "menu bar"},
        {"the assistant's look at what is open", desk::places(desk::Inner{})["result"]["system"].get<std::string>(), "Linux",
         "Mac"},
        {"what the assistant is told when nothing is open", desk::places(desk::Inner{})["result"]["note"].get<std::string>(),
         "Nothing is open yet. The person picks folders in the MIRELAN app: its icon in the desktop's top bar or system "
         "tray, Computer access.",
         "menu bar"},
        {"a failed check for updates", updates::check_failed_body(),
         "Check the internet connection and try again from the MIRELAN icon in your desktop's top bar or system tray.",
         "menu"},
        {"a failed update install", updates::install_failed_body(),
         "MIRELAN keeps working on this version. Try again later from the MIRELAN icon in your desktop's top bar or "
         "system tray.",
         "menu"},
    };
    // EXPECT lets the loop go on, so one run reports every sentence that differs.
    for (const auto& c : cases) {
        EXPECT_EQ(c.given, c.said) << c.where;
        EXPECT_EQ(c.given.find(c.not_said), std::string::npos) << c.where;
    }

    // This sentence lives in the page's script, so its source is searched. The quotation marks
    // belong to the search: the string there must begin and end with exactly these words.
    const auto computer = page_text("/computer.html");
    EXPECT_NE(computer.find("\"This computer isn't linked to a workspace yet. In your MIRELAN workspace, open Settings, "
                            "then Computers.\""),
              std::string::npos);
    EXPECT_EQ(computer.find("In MIRELAN, open Settings"), std::string::npos);
}

}  // namespace
