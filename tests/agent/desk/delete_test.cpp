#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/as_person.hpp"
#include "support/temp_dir.hpp"
#include "tc_agent/desk/desk.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using nlohmann::json;

namespace {

// GIO reads the home and data folders once per process, so every test here shares one
// private home with its Trash under XDG_DATA_HOME.
class TrashHome : public ::testing::Environment {
public:
    void SetUp() override {
        dir = std::make_unique<tc_test::TempDir>();
        home_env = std::make_unique<tc_test::ScopedEnv>("HOME", dir->mkdir("home").c_str());
        data_env = std::make_unique<tc_test::ScopedEnv>("XDG_DATA_HOME", dir->mkdir("data").c_str());
    }
    void TearDown() override {
        data_env.reset();
        home_env.reset();
        dir.reset();
    }

    std::unique_ptr<tc_test::TempDir> dir;
    std::unique_ptr<tc_test::ScopedEnv> home_env, data_env;
};

TrashHome* shared = static_cast<TrashHome*>(::testing::AddGlobalTestEnvironment(new TrashHome));

class Deleting : public ::testing::Test {
protected:
    Deleting() : dir(*shared->dir), trash(dir.path() / "data/Trash") {
        desk.limits = {Level::full, false, false};
        std::error_code ignored;
        fs::remove_all(trash, ignored);
    }

    const tc_test::TempDir& dir;
    fs::path trash;
    Desk desk;
};

}  // namespace

TEST_F(Deleting, AFolderGoesToTheTrashWithAllItHolds) {
    auto folder = dir.write("home/Work/old/notes.txt", "keep me").parent_path();
    dir.write("home/Work/old/sub/more.txt");
    auto answer = desk.run_delete(folder);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, (json{{"deleted", folder.string()}, {"to", "Trash"}}));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(trash / "files/old/notes.txt"));
    EXPECT_TRUE(fs::exists(trash / "files/old/sub/more.txt"));
    EXPECT_TRUE(fs::exists(trash / "info/old.trashinfo"));  // so the person can put it back

    // A second item of the same name does not replace the first one in the Trash.
    dir.write("home/Work/old/other.txt");
    ASSERT_TRUE(desk.run_delete(folder));
    EXPECT_TRUE(fs::exists(trash / "files/old/notes.txt"));
}

TEST_F(Deleting, AnItemTheTrashRefusesIsLeftAlone) {
    // A file where the Trash folder should be: this place has no Trash to take the item.
    dir.write("data/Trash", "not a folder");
    auto file = dir.write("home/Work/a.txt", "alpha");
    auto answer = desk.run_delete(file);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("It couldn't go to the Trash, so it was left alone: "))
        << answer.error().message();
    EXPECT_TRUE(fs::exists(file));

    fs::remove(trash);
    answer = desk.run_delete(dir.path() / "home/Work/gone.txt");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("It couldn't go to the Trash, so it was left alone: "));
}

TEST_F(Deleting, TheTrashCanPutItBack) {
    // Written before the item is moved, so a crash between the two never loses where it was.
    auto file = dir.write("home/Work/old notes%.txt", "keep me");
    ::chmod(file.parent_path().c_str(), 0300);  // a folder that cannot be listed still gives up its items
    auto answer = desk.run_delete(file);
    ::chmod(file.parent_path().c_str(), 0755);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(tc_test::read_file(trash / "files/old notes%.txt"), "keep me");
    auto info = tc_test::read_file(trash / "info/old notes%.txt.trashinfo");
    std::string path = (dir.path() / "home/Work/old%20notes%25.txt").string();
    EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + path +
                                                  "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
}

TEST_F(Deleting, AnItemOnAnotherDriveGoesToThatDrivesOwnTrash) {
    struct stat here {}, there {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    auto own = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    bool had_trash = fs::exists(own);
    std::string folder = "tc-trash-" + std::to_string(::getpid());
    fs::create_directories("/dev/shm/" + folder);
    std::ofstream(fs::path("/dev/shm") / folder / "a.txt") << "alpha";

    auto answer = desk.run_delete(fs::path("/dev/shm") / folder / "a.txt");
    std::string kept = tc_test::read_file(own / "files/a.txt");
    std::string info = tc_test::read_file(own / "info/a.txt.trashinfo");
    auto mode = fs::status(own).permissions();
    std::error_code ignored;
    fs::remove(own / "files/a.txt", ignored);
    fs::remove(own / "info/a.txt.trashinfo", ignored);
    fs::remove_all("/dev/shm/" + folder, ignored);
    if (!had_trash) fs::remove_all(own, ignored);

    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(kept, "alpha");
    // The old place from the top of that drive, so it can be put back wherever it is mounted.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + folder + "/a.txt\nDeletionDate=")) << info;
    if (!had_trash) {
        EXPECT_EQ(mode, fs::perms::owner_all);
    }
}

// Root passes every permission, so the Trash is tried again as a user without root.
TEST(DeletingAsAPerson, TheTrashCanPutItBack) {
    as_person::run_all_again("Deleting.*");
}
