/*
 * Lays out small folder trees under a temporary home and checks which files a scan reports, in
 * what order, and with which counts. Files are made with put; desk.scan() then walks the folders
 * named in the desk's rules, and paths_of flattens the rows for comparison. The test of the limits
 * calls the free function scan instead, because that one takes a clock and a row limit.
 */
#include "tc_agent/desk/setup_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "tc_agent/desk/desk.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;

namespace {

class SetupScan : public tc_test::DeskFolder {
protected:
    // Opened for looking only, which is enough for a scan.
    SetupScan() : DeskFolder("home", Level::look) {}

    // Relative to the home folder, as a scan looks beyond the opened folder too.
    fs::path put(const std::string& relative, const std::string& content = "x") {
        return dir.write("home/" + relative, content);
    }

    static std::vector<std::string> paths_of(const Scan& scan) {
        std::vector<std::string> out;
        // The flag is joined to the path so that one list comparison checks order, paths and shut
        // rows together.
        for (const auto& row : scan.files) out.push_back(row.path + (row.shut ? " shut" : ""));
        return out;
    }
};

TEST_F(SetupScan, FindsSetupFilesBreadthFirstAndKeepsOutOfProjectsPackagesAndLinks) {
    put("Work/package.json");  // an opened root is never a project
    put("Work/b.csv", "a,b\n1,2\n");
    put("Work/a.xlsx");
    put("Work/notes.NUMBERS");
    put("Work/passwords.txt");
    put("Work/.hidden.csv");
    put("Work/~$lock.xlsx");
    put("Work/deep/er/c.pdf");
    put("Work/app/composer.json");
    put("Work/app/inside.csv");
    put("Work/sln/Tool.sln");
    put("Work/sln/x.csv");
    put("Work/node_modules/m.csv");
    put("Work/Thing.app/x.csv");
    put("Work/AppData/x.csv");
    put("Work/applications/x.csv");
    fs::create_symlink(work / "b.csv", work / "link.csv");
    fs::create_directory_symlink(work / "deep", work / "linked");

    Scan scan = desk.scan();
    // Files of one folder come sorted by name, not in the order they were made, and before those
    // of deeper folders.
    EXPECT_EQ(paths_of(scan), (std::vector<std::string>{"~/Work/a.xlsx", "~/Work/b.csv", "~/Work/passwords.txt shut",
                                                        "~/Work/deep/er/c.pdf"}));
    // The two are app, through composer.json, and sln, through Tool.sln; the files inside them are
    // not listed.
    EXPECT_EQ(scan.projects, 2u);
    EXPECT_EQ(scan.folders, 3u);  // Work, deep, er
    EXPECT_EQ(scan.seen, 6u);     // package.json, b.csv, a.xlsx, notes.NUMBERS, passwords.txt, c.pdf
    EXPECT_EQ(scan.closed, 0u);
    EXPECT_FALSE(scan.more);
    EXPECT_EQ(scan.files[1].bytes, 8u);
    // Shows that the time is in milliseconds: a count in seconds would be about a thousand times
    // too small.
    EXPECT_GT(scan.files[1].changed, 1'600'000'000'000u);

    auto text = write_json(scan).dump();
    // Members are written as path, bytes, changed and not sorted by key, so the text itself is
    // compared.
    EXPECT_TRUE(text.starts_with(R"({"files":[{"path":"~/Work/a.xlsx","bytes":1,"changed":)")) << text;
    EXPECT_NE(text.find(R"(,"shut":false},{"path":"~/Work/b.csv")"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(R"("folders":3,"seen":6,"closed":0,"projects":2,"more":false})")) << text;
}

TEST_F(SetupScan, OverlappingRootsAreVisitedOnceAndTheHomeAndItsUsualFoldersAreNeverProjects) {
    put("Work/Inner/a.csv");
    put("Documents/package.json");
    put("Documents/d.csv");
    put("Other/go.mod");
    put("Other/o.csv");
    put(".git/config");
    // Home already contains the other two roots, and Inner is listed before Work, which contains
    // it.
    desk.rules.folders = {{home, Level::look}, {work / "Inner", Level::look}, {work, Level::look}};

    Scan scan = desk.scan();
    EXPECT_EQ(paths_of(scan), (std::vector<std::string>{"~/Work/Inner/a.csv", "~/Documents/d.csv"}));
    // Only Other counts: home holds .git and Documents holds package.json, yet both are scanned.
    EXPECT_EQ(scan.projects, 1u);
    EXPECT_EQ(scan.folders, 4u);  // home, Inner, Work, Documents
}

TEST_F(SetupScan, EndsWithMoreAtTheRowAndTimeLimits) {
    for (int i = 0; i < 5; ++i) put("Work/f" + std::to_string(i) + ".csv");
    put("Work/a/x.csv");
    put("Work/a/b/y.csv");

    // Seven files are there, so a limit of three must cut the list and set more.
    Scan rows = scan(desk, [] { return std::chrono::steady_clock::now(); }, 3);
    EXPECT_EQ(rows.files.size(), 3u);
    EXPECT_TRUE(rows.more);

    // Every look at the clock moves it on by 25 s: the third folder starts past the limit.
    auto at = std::chrono::steady_clock::time_point{};
    Scan timed = scan(desk, [&] { return at += std::chrono::seconds(25); }, largest_scan);
    EXPECT_TRUE(timed.more);
    EXPECT_EQ(timed.folders, 2u);
    // Five files in Work and one in a; folder b is not reached.
    EXPECT_EQ(timed.files.size(), 6u);
}

TEST_F(SetupScan, FoldersOutsideWhatIsOpenAreNotScanned) {
    put("Elsewhere/e.csv");
    // Shuts out a folder that lies inside an opened one.
    desk.rules.never = {work / "Hidden"};
    put("Work/Hidden/h.csv");
    put("Work/w.csv");
    Scan scan = desk.scan();
    EXPECT_EQ(paths_of(scan), std::vector<std::string>{"~/Work/w.csv"});
    // The rules still name Work, but with the limits reset the scan finds nothing.
    desk.limits = {};
    EXPECT_TRUE(desk.scan().files.empty());
}

}  // namespace
