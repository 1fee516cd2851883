#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "support/as_person.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/util/fd.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using nlohmann::json;

namespace {

class Moving : public tc_test::DeskFolder {};

}  // namespace

TEST_F(Moving, RenamesIntoNewFolders) {
    auto file = dir.write("home/Work/a.txt", "alpha");
    auto folder = dir.write("home/Work/src/b.txt", "beta").parent_path();
    auto answer = desk.run_move(file, work / "new/deeper/a.txt");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, (json{{"moved", file.string()}, {"to", (work / "new/deeper/a.txt").string()}}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read(work / "new/deeper/a.txt"), "alpha");

    answer = desk.run_move(folder, work / "new/src");
    ASSERT_TRUE(answer);
    EXPECT_EQ(read(work / "new/src/b.txt"), "beta");

    // A pipe has nothing to flush, and its move is no failure.
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
    answer = desk.run_move(work / "pipe", work / "new/pipe");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(fs::is_fifo(work / "new/pipe"));
}

TEST_F(Moving, ANameTakenSinceThePlanLosesNothing) {
    auto file = dir.write("home/Work/a.txt", "alpha");
    auto taken = dir.write("home/Work/b.txt", "the person's own");
    auto answer = desk.run_move(file, taken);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), paths::Denied::name_taken());
    EXPECT_EQ(read(file), "alpha");
    EXPECT_EQ(read(taken), "the person's own");

    EXPECT_EQ(desk.run_move(file, std::nullopt).error(), paths::Denied::not_shared());
    EXPECT_EQ(desk.run_move(work / "gone.txt", work / "c.txt").error().message(),
              "No such file or directory (os error 2)");
}

TEST_F(Moving, RefusesToCrossFileSystems) {
    // /dev/shm is a memory file system of its own here; anything else sharing the temporary
    // folder's file system cannot show the refusal.
    struct stat here {}, there {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    auto file = dir.write("home/Work/a.txt", "alpha");
    auto target = fs::path("/dev/shm") / ("tc-move-" + std::to_string(::getpid()));
    auto answer = desk.run_move(file, target / "a.txt");
    std::error_code ignored;
    fs::remove_all(target, ignored);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "That is on another drive. Copy it instead.");
    EXPECT_EQ(read(file), "alpha");
}

// Once the rename is done the item has moved: an item or folder that this user may not read
// is flushed another way, and the answer says what happened.
TEST_F(Moving, AFinishedMoveOrSwapIsAnsweredAsDone) {
    struct Case {
        const char* what;
        bool item_is_folder;
        mode_t item_mode;
        mode_t folder_mode;  // of the folder the item leaves
    };
    const Case cases[] = {
        {"a write-only file", false, 0200, 0755},
        {"a folder without read permission", true, 0300, 0755},
        {"a file leaving a write-only folder", false, 0644, 0300},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto from = dir.mkdir("home/Work/from" + std::to_string(++n));
        auto item = from / "item";
        if (c.item_is_folder) dir.mkdir(fs::relative(item / "inner", dir.path()));
        else dir.write(fs::relative(item, dir.path()), "bytes");
        ::chmod(item.c_str(), c.item_mode);
        ::chmod(from.c_str(), c.folder_mode);
        auto to = work / ("to" + std::to_string(n)) / "item";
        auto answer = desk.run_move(item, to);
        EXPECT_TRUE(answer) << c.what << ": " << answer.error().message();
        if (answer) {
            EXPECT_EQ(*answer, (json{{"moved", item.string()}, {"to", to.string()}})) << c.what;
        }
        EXPECT_EQ(::access(to.c_str(), F_OK), 0) << c.what;
        ::chmod(from.c_str(), 0755);
        ::chmod(to.c_str(), 0755);
    }

    // The same for a replacement: of a write-only file, and in a folder that cannot be read.
    auto write_only = dir.write("home/Work/w.txt", "old");
    ::chmod(write_only.c_str(), 0200);
    auto swapped = Desk::swap(write_only, "new bytes");
    EXPECT_TRUE(swapped) << swapped.error().message();
    EXPECT_EQ(fs::file_size(write_only), 9u);
    auto shut = dir.mkdir("home/Work/shut");
    auto inside = dir.write("home/Work/shut/s.txt", "old");
    ::chmod(shut.c_str(), 0300);
    swapped = Desk::swap(inside, "new bytes");
    EXPECT_TRUE(swapped) << swapped.error().message();
    EXPECT_EQ(fs::file_size(inside), 9u);
    ::chmod(shut.c_str(), 0755);
    ::chmod(write_only.c_str(), 0644);
}

// Root may read everything, so only a user without root meets these permission paths.
TEST(MovingAsAPerson, AFinishedMoveOrSwapIsAnsweredAsDone) {
    as_person::run_all_again("Moving.AFinishedMoveOrSwapIsAnsweredAsDone");
}
