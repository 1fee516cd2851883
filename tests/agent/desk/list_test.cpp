#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/listing.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using nlohmann::json;

namespace {

class Listing : public tc_test::DeskFolder {
protected:
    std::vector<std::string> names(const json& answer) {
        std::vector<std::string> out;
        for (const auto& entry : answer["entries"]) out.push_back(entry["name"]);
        return out;
    }
};

std::string numbered(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    return name;
}

}  // namespace

TEST_F(Listing, StopsAtFiveHundredEntriesCountingShutOnes) {
    struct Case {
        int visible;
        int keys;    // named like key files, listed shut
        int hidden;  // never listed, never counted
        std::size_t listed;
        bool more;
    };
    const Case cases[] = {
        {600, 0, 0, 500, true}, {500, 0, 0, 500, false}, {500, 0, 30, 500, false},
        {0, 600, 0, 500, true}, {450, 50, 0, 500, false}, {450, 51, 0, 500, true},
    };
    for (const auto& c : cases) {
        auto folder = dir.mkdir("home/Work/case" + std::to_string(&c - cases));
        for (int i = 0; i < c.visible; ++i) dir.write(fs::relative(folder / numbered(i), dir.path()), "x");
        for (int i = 0; i < c.keys; ++i) dir.write(fs::relative(folder / ("k" + std::to_string(i) + ".pem"), dir.path()));
        for (int i = 0; i < c.hidden; ++i) dir.write(fs::relative(folder / ("zz" + std::to_string(i)) / "x", dir.path()));
        desk.rules.never = {folder / "zz0"};
        for (int i = 1; i < c.hidden; ++i) desk.rules.never.push_back(folder / ("zz" + std::to_string(i)));

        auto answer = desk.list(folder);
        ASSERT_TRUE(answer) << answer.error().message();
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_EQ((*answer)["entries"].size(), c.listed);
        EXPECT_EQ((*answer)["more"], c.more);
        EXPECT_EQ((*answer)["folder"], folder.string());
    }
    desk.rules.never.clear();
    auto first = desk.list(work / "case0");
    EXPECT_EQ(names(*first).front(), "f0000.txt");
    EXPECT_EQ(names(*first).back(), "f0499.txt");  // the first five hundred by name, not by the system's order
}

TEST_F(Listing, SortsByLowerCaseNameAndKeepsTheSystemsOrderForTies) {
    for (const char* name : {"b", "C", "a", "Ä2", "ä1", "ab", "X", "x"}) dir.write(std::string("home/Work/") + name);
    auto answer = desk.list(work);
    ASSERT_TRUE(answer);
    auto got = names(*answer);

    // "X" and "x" are equal once lower-cased: they stay in the order the folder gives them.
    std::vector<std::string> ties;
    DIR* folder = opendir(work.c_str());
    while (const dirent* entry = readdir(folder))
        if (std::string_view(entry->d_name) == "X" || std::string_view(entry->d_name) == "x") ties.push_back(entry->d_name);
    closedir(folder);
    std::vector<std::string> want{"a", "ab", "b", "C"};
    want.insert(want.end(), ties.begin(), ties.end());
    want.insert(want.end(), {"ä1", "Ä2"});
    EXPECT_EQ(got, want);
}

TEST_F(Listing, HidesWhatThePersonMustNotSeeAndShutsKeyFiles) {
    dir.write("home/Work/id_rsa", "secret");
    auto answer = desk.list(work);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["entries"], json::parse(R"([{"name":"id_rsa","shut":"passwords or keys, never opened"}])"));

    for (const char* name : {"~$report.docx", ".env.swp", "Desktop.INI", "desktop.ini", "Blocked/x"})
        dir.write(std::string("home/Work/") + name);
    fs::create_symlink(work / "id_rsa", work / "link");
    fs::create_directory_symlink(work, work / "folder-link");
    desk.rules.never = {work / "blocked"};  // refusals ignore letter case
    auto notes = dir.write("home/Work/notes.txt", "12345");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, notes.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    dir.mkdir("home/Work/Sub");

    answer = desk.list(work);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["entries"], json::parse(R"([
        {"name":"id_rsa","shut":"passwords or keys, never opened"},
        {"bytes":5,"changed":1700000000123,"name":"notes.txt"},
        {"folder":true,"name":"Sub"}])"));
}

TEST_F(Listing, RefusesOnlyWhenTheFolderCannotBeRead) {
    auto file = dir.write("home/Work/plain.txt", "x");
    auto answer = desk.list(file);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "Not a directory (os error 20)");
    EXPECT_EQ(desk.list(work / "gone").error().message(), "No such file or directory (os error 2)");
}

TEST(ListingNames, SkipDirAndMs) {
    for (const char* name : {".git", ".cache", "target", "TARGET", "__MACOSX", "__pycache__", "Node_Modules", "$Recycle.Bin",
                             "System Volume Information"})
        EXPECT_TRUE(skip_dir(name)) << name;
    for (const char* name : {"targets", "src", "node_module", "Système"}) EXPECT_FALSE(skip_dir(name)) << name;
    EXPECT_EQ(ms({1, 999'999'999}), 1999u);
    EXPECT_EQ(ms({0, 0}), 0u);
    EXPECT_EQ(ms({-5, 0}), 0u);
}
