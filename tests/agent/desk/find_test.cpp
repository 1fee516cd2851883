#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "tc_agent/desk/coverage.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/listing.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using nlohmann::json;

namespace {

using tc_test::key_block;

class Search : public tc_test::DeskFolder {
protected:
    json find(std::string_view name, std::string_view text, std::vector<fs::path> starts = {}) {
        if (starts.empty()) starts = {work};
        return desk.find(starts, name, text, cancel);
    }

    static std::set<std::string> found_names(const json& answer) {
        std::set<std::string> out;
        for (const auto& found : answer["found"]) out.insert(fs::path(found["path"].get<std::string>()).filename());
        return out;
    }

    std::atomic<bool> cancel{false};
};

}  // namespace

TEST_F(Search, NameWordsMatchAnywhereInAnyCase) {
    put("invoice-final-2024.pdf");
    put("Old/INVOICE 2024 copy.txt");
    put("invoice-2023.pdf");
    put("2024.txt");
    auto answer = find("  Invoice\t2024 ", "");
    EXPECT_EQ(found_names(answer), (std::set<std::string>{"invoice-final-2024.pdf", "INVOICE 2024 copy.txt"}));
    EXPECT_EQ(answer["files_seen"], 4);
    EXPECT_EQ(answer["more"], false);
    EXPECT_EQ(answer["searched"], json::array({work.string()}));
    for (const auto& found : answer["found"]) EXPECT_TRUE(found["line"].is_null());
    EXPECT_EQ(answer["found"][0]["bytes"], 1);  // breadth first: the top folder's match comes first
    EXPECT_EQ(answer["found"][0]["path"], (work / "invoice-final-2024.pdf").string());
}

TEST_F(Search, NeverEntersSkippedBlockedOrLinkedFoldersNorShowsHiddenOrKeyFiles) {
    for (const char* skipped : {"node_modules", ".git", "target", "__pycache__", "Blocked", "Sub/.cache"})
        put(std::string(skipped) + "/hit.txt");
    put(".hit.txt");
    put("~$hit.docx");
    put("hit.pem");
    put("keys/id_rsa/hit.txt");  // a folder with a key file's name is not entered
    put("Sub/Deeper/hit.txt");
    fs::create_directory_symlink(dir.mkdir("outside"), work / "linked");
    dir.write("outside/hit.txt");
    fs::create_symlink(work / "Sub/Deeper/hit.txt", work / "hit-link.txt");
    desk.rules.never = {work / "blocked"};

    auto answer = find("hit", "");
    EXPECT_EQ(answer["found"].size(), 1u);
    EXPECT_EQ(answer["found"][0]["path"], (work / "Sub/Deeper/hit.txt").string());
    EXPECT_EQ(answer["files_seen"], 1);
}

TEST_F(Search, OverlappingStartsSearchEachFolderOnce) {
    put("a.txt");
    put("Inner/b.txt");
    auto answer = find("txt", "", {work, work / "Inner", work});
    EXPECT_EQ(answer["found"].size(), 2u);
    EXPECT_EQ(answer["files_seen"], 2);
    EXPECT_EQ(answer["searched"].size(), 3u);
}

TEST_F(Search, PhraseGivesTheFirstMatchingLineOfPlainTextOnly) {
    put("notes.txt", "first\r\n  Meeting at NOON today  \r\nmeeting again\n");
    put("last.txt", "one\nthe meeting at noon");
    put("split.txt", "meeting at\nnoon\n");
    put("binary.txt", std::string("meeting at noon\0", 16));
    put("latin1.txt", "meeting at noon \xE9\n");
    put("keys.txt", std::string("meeting at noon\n") + key_block);
    put("big.txt", "meeting at noon\n" + std::string(2'097'152, 'x'));
    put("scan.pdf", "meeting at noon");
    put("photo.JPG", "meeting at noon");
    put("long.txt", "meeting at noon " + std::string(1000, 'y'));
    put("upper.txt", "ÉTÉ MEETING AT NOON\n");

    auto answer = find("", "meeting at noon");
    std::map<std::string, json> lines;
    for (const auto& found : answer["found"]) lines[fs::path(found["path"].get<std::string>()).filename()] = found["line"];
    EXPECT_EQ(lines.size(), 4u) << answer.dump();
    EXPECT_EQ(lines["notes.txt"], "Meeting at NOON today");
    EXPECT_EQ(lines["last.txt"], "the meeting at noon");
    EXPECT_EQ(lines["upper.txt"], "ÉTÉ MEETING AT NOON");
    EXPECT_EQ(lines["long.txt"], "meeting at noon " + std::string(284, 'y') + "\n… and 716 more characters");
    std::set<std::string> unsearched;
    for (const auto& path : answer["not_searched_inside"]) unsearched.insert(fs::path(path.get<std::string>()).filename());
    EXPECT_EQ(unsearched, (std::set<std::string>{"scan.pdf", "photo.JPG"}));
    EXPECT_EQ(answer["files_seen"], 11);

    // A line break inside the phrase, or a "\r" that ends a line, never matches.
    EXPECT_TRUE(find("", "at\nnoon")["found"].empty());
    EXPECT_TRUE(find("notes", "noon today  \r")["found"].empty());
}

TEST_F(Search, StopsAtItsLimits) {
    for (int i = 0; i < 201; ++i) put("f" + std::to_string(i) + ".txt");
    for (int i = 0; i < 61; ++i) put("pdfs/d" + std::to_string(i) + ".pdf");
    auto answer = find("f", "");
    EXPECT_EQ(answer["found"].size(), 200u);
    EXPECT_EQ(answer["more"], true);

    answer = find("d", "anything");
    EXPECT_EQ(answer["not_searched_inside"].size(), 60u);
    EXPECT_EQ(answer["more"], false);

    answer = find("f2", "");
    EXPECT_EQ(answer["more"], false);
}

TEST_F(Search, StopsAfterTwentySecondsOrWhenNoLongerWanted) {
    for (int i = 0; i < 50; ++i) put("f" + std::to_string(i) + ".txt");
    // Each look at the clock moves it on a second: the start, then one look per entry.
    auto now = std::chrono::steady_clock::now();
    SearchClock ticking = [&now] { return now += std::chrono::seconds(1); };
    auto answer = desk::find(desk, {work}, "", "x", cancel, ticking);
    EXPECT_EQ(answer["more"], true);
    EXPECT_EQ(answer["files_seen"], 20);

    cancel = true;
    answer = find("", "x");
    EXPECT_EQ(answer["more"], true);
    EXPECT_EQ(answer["files_seen"], 0);
    EXPECT_TRUE(answer["found"].empty());
}

TEST_F(Search, AnUnreadableStartIsPassedOver) {
    put("a.txt");
    auto answer = find("a", "", {work / "gone", work / "a.txt", work});
    EXPECT_EQ(answer["found"].size(), 1u);
}

// The search's cached coverage must agree with the access checks on every kind of path.
TEST_F(Search, CachedCoverageAgreesWithTheChecks) {
    auto inner = dir.mkdir("home/Work/Inner");
    auto other = dir.mkdir("home/Other");
    desk.rules.folders = {{work, Level::full},
                          {inner, Level::look},
                          {work, Level::look},
                          {dir.path() / "gone", Level::full},
                          {"/usr/share", Level::full},
                          {dir.path(), Level::look}};
    desk.rules.never = {work / "BLOCKED", dir.path() / "never-made"};
    desk.rules.whole = Level::change;
    desk.limits = {Level::change, false, true};
    const fs::path paths[] = {work / "a.txt", inner / "b.txt", work / "blocked/c", work / "keys/id_rsa", work / "x/.env/y",
                              inner, other / "z", home / ".ssh/config", "/etc/passwd", dir.path() / "elsewhere",
                              home, work, "/usr/share/doc/x/y", work / "$RECYCLE.BIN/x/y", work / "a/.Trash-0/b",
                              home / ".config/x/y", home / ".local", dir.path() / "people/other", "/", work / "blocked",
                              work / "Inner2", inner / "id_rsa", inner / "deeper/.x"};
    for (bool whole : {true, false}) {
        desk.limits.whole = whole;
        Coverage coverage(desk);
        for (const auto& path : paths) {
            auto cached = coverage.cover(path);
            auto fresh = desk.cover(path);
            ASSERT_EQ(cached.has_value(), fresh.has_value()) << path;
            EXPECT_EQ(coverage.open(path), fresh.has_value()) << path;
            EXPECT_EQ(coverage.open_in(path.parent_path(), path.filename().native()), fresh.has_value()) << path;
            if (fresh) {
                EXPECT_EQ(cached->root, fresh->root) << path;
                EXPECT_EQ(cached->level, fresh->level) << path;
            } else {
                EXPECT_EQ(cached.error(), fresh.error()) << path;
            }
        }
    }
    desk.limits.level.reset();
    EXPECT_FALSE(Coverage(desk).open(work / "a.txt"));
}
