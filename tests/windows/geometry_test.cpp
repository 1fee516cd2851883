/*
 * Checks the numbers and choices behind the application's windows: how tall a question's window
 * gets, how windows are fitted and placed on small screens, and when the GPU is used for drawing.
 * Most tests are tables of input and expected result, run against functions that take the screen
 * or device folder as an argument, so they don't depend on the machine. Two differ: one answers
 * waiters held in a rig's station, and one changes the process environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/acceleration.hpp"
#include "platform/placement.hpp"
#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/windows.hpp"

namespace {

using namespace tallowcreek_desktop_lib::desk;

// Each line counts one row plus one for every full 52 characters: 51 give 1, 52 give 2 and 104
// give 3. A newline at the end opens no further row, but an empty line before it counts. A
// carriage return isn't counted: with it, 51 letters would reach 52 and "y" would make three rows
// instead of two.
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
    // In the last case 51 letters take 102 bytes; counted as bytes they would give two rows.
    for (const auto& c : cases) EXPECT_EQ(rows(c.text), c.rows) << '"' << c.text << '"';
}

TEST(AskWindow, HeightGrowsTwentyPerRowBetween270And560) {
    struct Case {
        std::size_t rows;
        // 270 plus 20 for each row, at most 560: 14 rows give 550, and 15 would give 570 and are
        // capped. The billion rows check that the cap is applied before the product has to fit an
        // int.
        int height;
    } cases[] = {{0, 270}, {1, 290}, {5, 370}, {14, 550}, {15, 560}, {16, 560}, {1'000'000'000, 560}};
    for (const auto& c : cases) EXPECT_EQ(ask_window(c.rows).size.height, c.height) << c.rows;
    const auto look = ask_window(3);
    EXPECT_EQ(look.size.width, 560);
    EXPECT_EQ(look.min_size.width, 460);
    // Lower than the 270 of a question without rows, so no question opens below its own minimum.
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
        // No value means that the window keeps its own size. 60 are kept free: a work area of 919
        // leaves 859, one short of the wanted 860, while 920 is just enough.
        std::optional<int> height;
    } cases[] = {{700, 640}, {919, 859}, {920, std::nullopt}, {1400, std::nullopt}};
    for (const auto& c : cases) {
        auto size = fitted(look.size, c.work_height);
        // Ends the test on a mismatch, so the expected height below is only read when there is
        // one.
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
    // It stands between the two live waiters, so the test also shows that a dead one doesn't keep
    // those after it from being answered.
    gone_answer = {};  // a waiter that went away is skipped
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.waiters.push_back(std::move(first));
        inner.waiters.push_back(std::move(gone));
        inner.waiters.push_back(std::move(second));
        // A level set for the whole computer is what counts as open here; the second half clears
        // it and expects false.
        inner.saved.rules.whole = tc_agent::desk::Level::look;
    }));
    answer_waiters(rig.station);
    EXPECT_EQ(first_answer.try_recv(), true);
    EXPECT_EQ(second_answer.try_recv(), true);
    // The list must be empty afterwards, as each waiter can be answered only once.
    EXPECT_TRUE(rig.station.with([](Inner& inner) { return inner.waiters.empty(); }).value());

    auto [later, later_answer] = platform::OneShot<bool>::make();
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.waiters.push_back(std::move(later));
        inner.saved.rules.whole.reset();
    }));
    answer_waiters(rig.station);
    EXPECT_EQ(later_answer.try_recv(), false);
}

TEST(Placement, SizesAndFramesStayInsideTheWorkArea) {
    using platform::Frame;
    using platform::Point;
    using platform::Rect;
    using platform::Size;
    // With the frame below, the content can be at most 1024 - 1 - 1 = 1022 wide and 568 - 24 - 4 =
    // 540 high. These are the limits that the first two cases run into.
    const Rect small{0, 32, 1024, 568};  // a 1024 x 600 screen under a 32-point top bar
    const Frame frame{1, 24, 1, 4};
    struct Case {
        const char* what;
        Size wanted;
        std::optional<Size> min;
        bool centered;
        std::optional<Point> at;
        Size size;
        // A minimum larger than the room is lowered with the size: 600 becomes 540. Otherwise the
        // window could never be as small as its place demands.
        std::optional<Size> min_size;
        // The corner of the frame, not of the content. Centred, a 560 x 370 window is 562 x 398
        // with its frame, so x is (1024 - 562) / 2 = 231 and y is 32 + (568 - 398) / 2 = 117. A
        // point asked for is moved inside: 2000, 2000 becomes 622, 272. Without centring or a
        // point there is no place at all.
        std::optional<Point> placed;
    } cases[] = {
        {"main, too large", {1600, 960}, Size{960, 600}, false, {}, {1022, 540}, Size{960, 540}, {}},
        {"Computer access, centred", {760, 860}, Size{560, 520}, true, {}, {760, 540}, Size{560, 520}, Point{131, 32}},
        {"ask, fits", {560, 370}, Size{460, 260}, true, {}, {560, 370}, Size{460, 260}, Point{231, 117}},
        {"a page's window asked for off the screen", {400, 300}, {}, false, Point{900, -50}, {400, 300}, {}, Point{622, 32}},
        {"asked for past the bottom right", {400, 300}, {}, false, Point{2000, 2000}, {400, 300}, {}, Point{622, 272}},
    };
    for (const auto& c : cases) {
        const auto placed = platform::place(c.wanted, c.min, small, frame, c.centered, c.at);
        EXPECT_EQ(placed.size.width, c.size.width) << c.what;
        EXPECT_EQ(placed.size.height, c.size.height) << c.what;
        EXPECT_EQ(placed.min_size.has_value(), c.min_size.has_value()) << c.what;
        if (placed.min_size && c.min_size) {
            EXPECT_EQ(placed.min_size->width, c.min_size->width) << c.what;
            EXPECT_EQ(placed.min_size->height, c.min_size->height) << c.what;
        }
        EXPECT_EQ(placed.at, c.placed) << c.what;
        // Without a place there is no frame position to check.
        if (!placed.at) continue;
        // The frame, title bar included, lies whole inside.
        EXPECT_GE(placed.at->x, small.x) << c.what;
        EXPECT_GE(placed.at->y, small.y) << c.what;
        EXPECT_LE(placed.at->x + placed.size.width + frame.left + frame.right, small.x + small.width) << c.what;
        EXPECT_LE(placed.at->y + placed.size.height + frame.top + frame.bottom, small.y + small.height) << c.what;
    }
}

TEST(Acceleration, TheGpuCompositesOnlyWhereTheMachineHasOne) {
    tc_test::Rig rig;
    const auto with = [&](const std::string& name, std::initializer_list<const char*> nodes) {
        auto folder = rig.dir.mkdir(name);
        for (const char* node : nodes) rig.dir.write(name + "/" + node);
        return folder;
    };
    // A "card" node alone isn't enough; a "renderD" node must be there. The setting can only turn
    // the GPU off: "1" and "true" do, while "0" and an empty text count as not set.
    struct Case {
        std::filesystem::path dri;
        std::optional<std::string> always_software;
        bool gpu;
    } cases[] = {
        {rig.dir.path() / "missing", std::nullopt, false},
        {with("empty", {}), std::nullopt, false},
        {with("card", {"card0"}), std::nullopt, false},
        {with("render", {"card0", "renderD128"}), std::nullopt, true},
        {rig.dir.path() / "render", std::string("1"), false},
        {rig.dir.path() / "render", std::string("true"), false},
        {rig.dir.path() / "render", std::string("0"), true},
        {rig.dir.path() / "render", std::string(""), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::composite_with_gpu(c.dri, c.always_software), c.gpu)
            << c.dri << " " << c.always_software.value_or("(unset)");
}

// The engine reads the switch from the environment when it starts: set only without a GPU,
// and a value the person gave is theirs.
TEST(Acceleration, TheWholeEngineStartsWithGlOffOnlyWithoutAGpu) {
    {
        // The variable must be absent at first, because a value already there is left alone. The
        // block ends this scope before the second half sets its own value.
        tc_test::ScopedEnv unset("WEBKIT_DISABLE_COMPOSITING_MODE", nullptr);
        platform::keep_gl_off_without_gpu();
        const char* set = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        // The outcome depends on the machine running the test, so it is compared with what the
        // same check says here, not with a fixed answer.
        EXPECT_EQ(set != nullptr, !platform::composite_with_gpu());
        // If the variable was set, it must be "1"; if not, "1" is compared with itself and the
        // line passes.
        EXPECT_STREQ(set != nullptr ? set : "1", "1");
    }
    // "0" must survive even on a machine without a GPU, where the call would otherwise write "1".
    tc_test::ScopedEnv given("WEBKIT_DISABLE_COMPOSITING_MODE", "0");
    platform::keep_gl_off_without_gpu();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

}  // namespace
