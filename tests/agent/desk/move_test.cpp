#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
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
