#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/transfer.hpp"
#include "tc_agent/util/fd.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using nlohmann::json;

namespace {

using tc_test::key_block;

class Copying : public tc_test::DeskFolder {
protected:
    static std::set<std::string> tree(const fs::path& top) {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            out.insert(fs::relative(entry.path(), top).string() + (entry.is_symlink() ? "@" : ""));
        return out;
    }
};

}  // namespace

TEST_F(Copying, LeavesOutLinksKeysPipesAndBlockedFoldersAndCountsThem) {
    auto a = put("src/a.txt", "alpha");
    put("src/sub/b.txt", "beta");
    put("src/sub/deep/c.md", "gamma");
    ::chmod(a.c_str(), 0640);
    put("src/id_rsa", "not even read");
    put("src/notes.txt", key_block);
    put("src/Blocked/d.txt");
    put("src/Blocked/e.txt");
    fs::create_symlink(a, work / "src/link.txt");
    fs::create_directory_symlink(dir.mkdir("outside"), work / "src/sub/outside");
    ASSERT_EQ(::mkfifo((work / "src/pipe").c_str(), 0600), 0);
    desk.rules.never = {work / "src/blocked"};

    auto answer = desk.run_copy(work / "src", work / "copy/of/src");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, (json{{"copied", (work / "src").string()},
                             {"files", 3},
                             {"left_out", 6},
                             {"to", (work / "copy/of/src").string()}}));
    auto copy = work / "copy/of/src";
    EXPECT_EQ(tree(copy), (std::set<std::string>{"a.txt", "sub", "sub/b.txt", "sub/deep", "sub/deep/c.md"}));
    EXPECT_EQ(read(copy / "sub/deep/c.md"), "gamma");
    EXPECT_EQ(fs::status(copy / "a.txt").permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(Copying, OneFileCheckedOrStreamedWhole) {
    auto small = put("small.bin", std::string("a\0b", 3));
    auto answer = desk.run_copy(small, work / "small copy.bin");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["files"], 1);
    EXPECT_EQ(read(work / "small copy.bin"), std::string("a\0b", 3));

    // Too large to check, so copied unread, but still whole.
    std::string large(static_cast<std::size_t>(largest_checked) + 4096, 'z');
    large.replace(1000, std::strlen(key_block), key_block);
    auto big = put("big.log", large);
    answer = desk.run_copy(big, work / "big copy.log");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["files"], 1);
    EXPECT_EQ(read(work / "big copy.log"), large);

    auto key = put("plain.txt", key_block);
    answer = desk.run_copy(key, work / "plain copy.txt");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["left_out"], 1);
    EXPECT_FALSE(fs::exists(work / "plain copy.txt"));
}

TEST_F(Copying, StopsAfterFiveThousandFiles) {
    auto many = dir.mkdir("home/Work/many");
    for (int i = 0; i < 6000; ++i) std::ofstream(many / ("f" + std::to_string(i)));
    auto answer = desk.run_copy(many, work / "copy");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "Stopped after 5000 files. Copy a smaller folder.");
    std::size_t copied = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work / "copy")) ++copied;
    EXPECT_EQ(copied, 5000u);
}

TEST_F(Copying, AFolderThatCannotBeCopiedWholeLeavesNothingBehind) {
    for (int i = 0; i < 9; ++i) put("src/f" + std::to_string(i), i == 4 ? std::string(100'000, 'x') : "small");
    {
        tc_test::SmallDisk disk(65536);
        auto answer = desk.run_copy(work / "src", work / "copy");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), "File too large (os error 27)");
    }
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path().filename(), "src") << "left behind: " << entry.path();

    auto answer = desk.run_copy(work / "src", work / "copy");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ((*answer)["files"], 9);
    EXPECT_EQ(tree(work / "copy"), tree(work / "src"));
}

TEST_F(Copying, NeverReplacesWhatAppearedAfterPlanning) {
    auto file = put("a.txt", "new");
    auto folder = put("src/b.txt", "new");
    for (const auto& source : {file, folder.parent_path()}) {
        auto taken = put("taken-" + source.filename().string(), "the person's own");
        auto answer = desk.run_copy(source, taken);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), paths::Denied::name_taken());
        EXPECT_EQ(read(taken), "the person's own");
    }
    EXPECT_EQ(desk.run_copy(file, std::nullopt).error(), paths::Denied::not_shared());
    EXPECT_EQ(desk.run_copy(file, fs::path("/")).error(), paths::Denied::not_shared());

    // A file where the destination's folder should be.
    put("blocker", "file");
    auto answer = desk.run_copy(file, work / "blocker/inside/a.txt");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), paths::Denied::Kind::Say);
    EXPECT_EQ(read(work / "blocker"), "file");
}
