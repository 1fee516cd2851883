// Update archives unpacked and swapped in, in real folders.
#include <gtest/gtest.h>

#include "release_kit.hpp"
#include "support/temp_dir.hpp"

#include "tallowcreek_desktop_lib/updates/install.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace tallowcreek_desktop_lib::updates;
using release_kit::Entry;
using Type = Entry::Type;
namespace fs = std::filesystem;

using tc_test::read_file;

// Everything under a folder, as relative paths.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(entry.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UpdateArchive, UnpacksFilesFoldersAndInsideLinksWithTheirModes) {
    tc_test::TempDir dir;
    auto archive = release_kit::tar_gz({{"app/", Type::folder, "", 0755},
                                        {"app/run", Type::file, "#!/bin/sh\n", 0755},
                                        {"app/lib/", Type::folder, "", 0755},
                                        {"app/lib/data.txt", Type::file, "data", 0600},
                                        {"app/current", Type::symlink, "lib/data.txt"},
                                        {"app/lib/up", Type::symlink, "../run"},
                                        {"app/again", Type::hardlink, "app/run"}});
    ASSERT_TRUE(extract_archive(archive, dir.path()));
    EXPECT_EQ(read_file(dir.path() / "app/lib/data.txt"), "data");
    EXPECT_EQ(fs::read_symlink(dir.path() / "app/current"), "lib/data.txt");
    EXPECT_EQ(read_file(dir.path() / "app/lib/up"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(dir.path() / "app/again"), "#!/bin/sh\n");
    struct stat run {}, data {};
    stat((dir.path() / "app/run").c_str(), &run);
    stat((dir.path() / "app/lib/data.txt").c_str(), &data);
    EXPECT_EQ(run.st_mode & 0777, 0755u);
    EXPECT_EQ(data.st_mode & 0777, 0600u);
}

TEST(UpdateArchive, RefusesEntriesThatLeaveTheFolderBeforeWritingThem) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* error_start;
    };
    const std::vector<Case> cases = {
        {"dot-dot", {{"app/../../evil", Type::file, "x"}}, "The update archive holds a path that leaves its folder"},
        {"absolute", {{"/tmp/evil", Type::file, "x"}}, "The update archive holds an absolute path"},
        {"link out", {{"app/", Type::folder}, {"app/out", Type::symlink, "../../outside"}},
         "The update archive holds a link that leaves its folder"},
        {"absolute link", {{"link", Type::symlink, "/etc/passwd"}}, "The update archive holds a link that leaves"},
        {"hard link out", {{"app", Type::hardlink, "../outside"}}, "The update archive holds a path that leaves"},
        {"through a link", {{"up", Type::symlink, "."}, {"up/file", Type::file, "x"}}, "Could not unpack up/file"},
        {"special file", {{"pipe", Type::fifo}}, "The update archive holds a special file"},
    };
    for (const auto& c : cases) {
        tc_test::TempDir parent;
        auto into = parent.mkdir("into");
        auto result = extract_archive(release_kit::tar_gz(c.entries), into);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
        EXPECT_FALSE(fs::exists(parent.path() / "evil")) << c.name;
        EXPECT_FALSE(fs::exists(parent.path() / "outside")) << c.name;
    }
}

TEST(UpdateArchive, RefusesWhatIsNoArchive) {
    tc_test::TempDir dir;
    auto good = release_kit::install_archive("prog", "v2");
    for (const std::string& bytes : {std::string("not an archive at all"), good.substr(0, good.size() / 2)}) {
        auto result = extract_archive(bytes, dir.mkdir("x" + std::to_string(bytes.size())));
        EXPECT_FALSE(result) << bytes.size();
    }
}

class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        install_folder = dir.mkdir("opt/MIRELAN");
        dir.write("opt/MIRELAN/prog", "old program");
        fs::permissions(install_folder / "prog", fs::perms(0755));
        dir.write("opt/MIRELAN/share/version.txt", "v1");
    }
    std::vector<std::string> beside() const { return listing(dir.path() / "opt"); }

    tc_test::TempDir dir;
    fs::path install_folder;
};

TEST_F(UpdateInstall, ReplacesTheInstallFolderWholeAndLeavesNothingBeside) {
    for (const auto& top : {std::string("MIRELAN"), std::string("other-name")}) {
        ASSERT_TRUE(install(release_kit::install_archive("prog", "v2-" + top, top), install_folder, "prog"));
        EXPECT_EQ(read_file(install_folder / "share/version.txt"), "v2-" + top);
        EXPECT_EQ(beside(), (std::vector<std::string>{"MIRELAN", "MIRELAN/prog", "MIRELAN/share",
                                                       "MIRELAN/share/version.txt"}));
    }
}

TEST_F(UpdateInstall, TakesAnArchiveThatHoldsTheContentAtItsTop) {
    auto archive = release_kit::tar_gz({{"prog", Type::file, "new", 0755}, {"README", Type::file, "r"}});
    ASSERT_TRUE(install(archive, install_folder, "prog"));
    EXPECT_EQ(read_file(install_folder / "prog"), "new");
    EXPECT_FALSE(fs::exists(install_folder / "share"));
}

TEST_F(UpdateInstall, AFailedUpdateLeavesTheRunningInstallUntouched) {
    struct Case {
        const char* name;
        std::string archive;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"damaged", release_kit::install_archive("prog", "v2").substr(0, 40), "The update archive"},
        {"no program", release_kit::install_archive("other", "v2"), "The update archive does not hold the program prog."},
        {"program not executable",
         release_kit::tar_gz({{"M/", Type::folder, "", 0755}, {"M/prog", Type::file, "x", 0644}}),
         "The update archive does not hold the program prog."},
        {"escaping link",
         release_kit::tar_gz({{"M/", Type::folder, "", 0755}, {"M/prog", Type::file, "x", 0755},
                              {"M/out", Type::symlink, "../../../etc"}}),
         "The update archive holds a link that leaves its folder"},
    };
    const auto before = beside();
    for (const auto& c : cases) {
        auto result = install(c.archive, install_folder, "prog");
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
        EXPECT_EQ(read_file(install_folder / "prog"), "old program") << c.name;
        EXPECT_EQ(beside(), before) << c.name;
    }
}

TEST_F(UpdateInstall, NoRoomBesideTheInstallIsAFailureThatChangesNothing) {
    // A file where the install folder's parent should be lets nothing be made beside it.
    auto blocked = dir.write("file-not-folder", "x") / "MIRELAN";
    auto result = install(release_kit::install_archive("prog", "v2"), blocked, "prog");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("could not make a folder beside")) << result.error();
    EXPECT_EQ(read_file(install_folder / "prog"), "old program");
}

}  // namespace
