// What needs a file system of its own: a small one that fills up, and a drive with a Trash of
// its own. As root, the test runs itself again in a private mount namespace with a small
// memory file system mounted for it; everywhere else these cases are skipped.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tc_agent/desk/desk.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;

namespace {

constexpr const char* drive_variable = "TC_TEST_SMALL_DRIVE";

class Drive : public ::testing::Test {
protected:
    void SetUp() override {
        const char* at = std::getenv(drive_variable);
        if (at == nullptr) GTEST_SKIP() << "runs only on a drive mounted for it";
        drive = at;
        desk.rules.folders = {{drive, Level::full}, {dir.mkdir("home/Work"), Level::full}};
        desk.limits = {Level::full, false, false};
    }

    static std::string everything_in(const fs::path& top) {
        std::string names;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            names += fs::relative(entry.path(), top).string() + "\n";
        return names;
    }

    tc_test::TempDir dir;  // HOME and the data folder are set by the test that mounted the drive
    fs::path drive;
    Desk desk;
    std::atomic<bool> cancel{false};
};

}  // namespace

TEST_F(Drive, AFullDiskLeavesNoTruncatedFileAndNoHalfCopiedFolder) {
    Call write = call::Write{(drive / "big.txt").native(), std::string(100'000, 'x'), false};
    auto plan = desk.plan(write);
    ASSERT_TRUE(plan) << plan.error().message();
    auto written = desk.run(write, *plan, cancel);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "No space left on device (os error 28)");

    for (int i = 0; i < 9; ++i) dir.write("home/Work/src/f" + std::to_string(i), std::string(10'000, 'y'));
    auto copied = desk.run_copy(dir.path() / "home/Work/src", drive / "copy");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "No space left on device (os error 28)");
    EXPECT_EQ(everything_in(drive), "");
}

TEST_F(Drive, ADrivesSharedTrashTakesItemsIntoTheUsersOwnFolder) {
    // Only a shared Trash with the sticky bit is used; without it, the user's own beside it.
    std::string uid = std::to_string(::getuid());
    for (mode_t shared_mode : {01777, 0777}) {
        fs::create_directory(drive / ".Trash");
        ::chmod((drive / ".Trash").c_str(), shared_mode);
        std::ofstream(drive / "a.txt") << "alpha";
        auto answer = desk.run_delete(drive / "a.txt");
        ASSERT_TRUE(answer) << answer.error().message();
        auto trash = shared_mode & S_ISVTX ? drive / ".Trash" / uid : drive / (".Trash-" + uid);
        EXPECT_EQ(tc_test::read_file(trash / "files/a.txt"), "alpha") << shared_mode;
        EXPECT_TRUE(tc_test::read_file(trash / "info/a.txt.trashinfo").starts_with("[Trash Info]\nPath=a.txt\n"));
        fs::remove_all(drive / ".Trash");
        fs::remove_all(drive / (".Trash-" + uid));
    }
}

TEST(DriveOfItsOwn, TheCasesRunOnASmallDriveMountedForThem) {
    if (::getuid() != 0) GTEST_SKIP() << "mounting needs root";
    tc_test::TempDir dir;
    auto mount_at = dir.mkdir("home/drive");
    auto self = fs::read_symlink("/proc/self/exe").native();
    std::string command = "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k tmpfs " +
                          mount_at.native() + " || exit 77; HOME=" + (dir.path() / "home").native() +
                          " XDG_DATA_HOME=" + dir.mkdir("data").native() + " " + drive_variable + "=" +
                          mount_at.native() + " exec " + self + " --gtest_filter=Drive.*'";
    int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0);
}
