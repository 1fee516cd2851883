#include <gtest/gtest.h>

#include <string>

#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/windows.hpp"

namespace {

using namespace tallowcreek_desktop_lib::desk;

TEST(AskWindow, RowsCountLinesAndEveryFull52Characters) {
    struct Case {
        std::string text;
        std::size_t rows;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"a\n", 1},
        {"\n", 1},
        {"\n\n", 2},
        {"a\nb\nc\nd\ne", 5},
        {std::string(51, 'x'), 1},
        {std::string(52, 'x'), 2},
        {std::string(104, 'x'), 3},
        {std::string(52, 'x') + "\r\n", 2},
        {std::string(51, 'x') + "\r\n" + "y", 2},
        // Characters, not bytes: 51 two-byte letters still fit one row.
        {[] { std::string s; for (int i = 0; i < 51; ++i) s += "\xC3\xA9"; return s; }(), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(c.text), c.rows) << '"' << c.text << '"';
}

TEST(AskWindow, HeightGrowsTwentyPerRowBetween270And560) {
    struct Case {
        std::size_t rows;
        int height;
    } cases[] = {{0, 270}, {1, 290}, {5, 370}, {14, 550}, {15, 560}, {16, 560}, {1'000'000'000, 560}};
    for (const auto& c : cases) EXPECT_EQ(ask_window(c.rows).size.height, c.height) << c.rows;
    const auto look = ask_window(3);
    EXPECT_EQ(look.size.width, 560);
    EXPECT_EQ(look.min_size.width, 460);
    EXPECT_EQ(look.min_size.height, 260);
    EXPECT_TRUE(look.always_on_top);
    EXPECT_EQ(look.label, "ask");
    EXPECT_EQ(look.page, "ask.html");
    EXPECT_EQ(look.title, "MIRA is asking");
}

TEST(ComputerWindow, FitsShortScreensAndKeepsItsSizeOnLargeOnes) {
    const auto look = computer_window();
    EXPECT_EQ(look.label, "computer");
    EXPECT_EQ(look.title, "Computer access");
    EXPECT_FALSE(look.always_on_top);
    struct Case {
        int work_height;
        std::optional<int> height;
    } cases[] = {{700, 640}, {919, 859}, {920, std::nullopt}, {1400, std::nullopt}};
    for (const auto& c : cases) {
        auto size = fitted(look.size, c.work_height);
        ASSERT_EQ(size.has_value(), c.height.has_value()) << c.work_height;
        if (size) {
            EXPECT_EQ(size->width, 760);
            EXPECT_EQ(size->height, *c.height);
        }
    }
}

TEST(ComputerWindow, ItsGoingAnswersEveryWaiterWithWhetherSomethingIsOpen) {
    tc_test::Rig rig;
    auto [first, first_answer] = platform::OneShot<bool>::make();
    auto [second, second_answer] = platform::OneShot<bool>::make();
    auto [gone, gone_answer] = platform::OneShot<bool>::make();
    gone_answer = {};  // a waiter that went away is skipped
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.waiters.push_back(std::move(first));
        inner.waiters.push_back(std::move(gone));
        inner.waiters.push_back(std::move(second));
        inner.saved.rules.whole = tc_agent::desk::Level::look;
    }));
    answer_waiters(rig.station);
    EXPECT_EQ(first_answer.try_recv(), true);
    EXPECT_EQ(second_answer.try_recv(), true);
    EXPECT_TRUE(rig.station.with([](Inner& inner) { return inner.waiters.empty(); }).value());

    auto [later, later_answer] = platform::OneShot<bool>::make();
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.waiters.push_back(std::move(later));
        inner.saved.rules.whole.reset();
    }));
    answer_waiters(rig.station);
    EXPECT_EQ(later_answer.try_recv(), false);
}

}  // namespace
