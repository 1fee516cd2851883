// Names, free names and the delivery of a finished download, in real folders with HOME and
// the XDG folders pointed at a temporary one.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "tallowcreek_desktop_lib/downloads/downloads.hpp"

#include <fstream>

#include <glib.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace tallowcreek_desktop_lib::downloads;
using namespace std::chrono_literals;

using tc_test::read_file;

TEST(DownloadNames, AProposedNameIsCutToASafeLastComponent) {
    // `proposed` is a std::string because one case holds a NUL byte. That case gives its length,
    // 8, since a plain literal would end at `nul`.
    struct Case {
        std::string proposed;
        std::string name;
    };
    // Slash and backslash both separate components, so only what follows the last one counts.
    // Control characters are dropped, and whatever leaves no usable name (nothing, `.` or `..`)
    // becomes `download`: `dir/` has an empty last component. A leading dot and letters beyond
    // ASCII are kept.
    for (const auto& [proposed, name] : std::vector<Case>{{"report.pdf", "report.pdf"},
                                                           {"../../.bashrc", ".bashrc"},
                                                           {"/etc/passwd", "passwd"},
                                                           {"C:\\Users\\x\\evil.exe", "evil.exe"},
                                                           {"a\nb\tc\x7f.txt", "abc.txt"},
                                                           {std::string("nul\0.txt", 8), "nul.txt"},
                                                           {"..", "download"},
                                                           {".", "download"},
                                                           {"dir/", "download"},
                                                           {"\x01\x02", "download"},
                                                           {"", "download"},
                                                           {"Ünïcode name.txt", "Ünïcode name.txt"}}) {
        EXPECT_EQ(safe_name(proposed), name) << proposed;
    }
}

TEST(DownloadNames, NumberedNamesGoBeforeTheLastExtension) {
    struct Case {
        const char* name;
        unsigned long i;
        const char* numbered;
    };
    // The number goes before the last dot only, hence `archive.tar (1).gz`. A dot at the very
    // start doesn't begin an extension, so `.env` gets its number at the end, while `x.` has an
    // empty extension and keeps its dot last.
    for (auto [name, i, numbered] : std::initializer_list<Case>{{"report.pdf", 1, "report (1).pdf"},
                                                                 {"report.pdf", 2, "report (2).pdf"},
                                                                 {"archive.tar.gz", 1, "archive.tar (1).gz"},
                                                                 {"README", 1, "README (1)"},
                                                                 {".env", 3, ".env (3)"},
                                                                 {"x.", 12, "x (12)."}}) {
        EXPECT_EQ(numbered_name(name, i), numbered) << name;
    }
    // Every download is staged in a folder named after the two numbers, so equal file names don't
    // meet before delivery.
    EXPECT_EQ(staging_path("/c", 1700, 4, "a.txt"), fs::path("/c/downloads/1700-4/a.txt"));
}

TEST(DownloadNames, LongNamesAreCutByBytesAtACharacterAndKeepTheirExtension) {
    const std::string e = "\xc3\xa9";  // é, two bytes
    const auto times = [](const std::string& part, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += part;
        return out;
    };
    // `i` also chooses the function: 0 tests `bounded_name`, anything else `numbered_name` with
    // that number.
    struct Case {
        std::string name;
        unsigned long i;
        std::size_t max;
        std::string cut;
    };
    // The extension and number are taken off the limit first. With 244, `.txt` leaves 240 bytes,
    // or 120 é; a leading `a` leaves 239, room for 119 whole é, so the result is 243 bytes. With
    // 255, ` (12).pdf` takes 9 and leaves 246, or 123 é. An extension too long to keep, as in
    // `x.bbb…`, is cut like the rest of the name.
    const std::vector<Case> cases = {
        {"report.pdf", 0, 244, "report.pdf"},
        {times("a", 246) + ".pdf", 0, 244, times("a", 240) + ".pdf"},
        {times(e, 148) + ".txt", 0, 244, times(e, 120) + ".txt"},
        {"a" + times(e, 150) + ".txt", 0, 244, "a" + times(e, 119) + ".txt"},
        {"x." + times("b", 250), 0, 244, "x." + times("b", 242)},
        {times("a", 250) + ".pdf", 1, 255, times("a", 247) + " (1).pdf"},
        {times(e, 130) + ".pdf", 12, 255, times(e, 123) + " (12).pdf"},
        {"report.pdf", 3, 255, "report (3).pdf"},
    };
    for (const auto& c : cases) {
        const auto cut = c.i == 0 ? bounded_name(c.name, c.max) : numbered_name(c.name, c.i, c.max);
        EXPECT_EQ(cut, c.cut) << c.name;
        EXPECT_LE(cut.size(), c.max) << c.name;
        // A cut through the middle of a two-byte é would leave invalid UTF-8. The length is
        // passed, so the whole string is checked.
        EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr)) << c.name;
    }
}

class DownloadFolders : public ::testing::Test {
protected:
    // One staged download in a folder of its own, as the hook leaves it.
    fs::path stage(const std::string& name, const std::string& content) {
        // The counter gives every staged file a new folder, `0-0`, `1-0` and so on, so a test can
        // stage the same name twice.
        return home.write("cache/downloads/" + std::to_string(staged_count++) + "-0/" + name, content);
    }

    // Declared first because the members below build their values from its path, and members are
    // initialised in order of declaration.
    tc_test::TempDir home;
    tc_test::ScopedEnv home_env{"HOME", home.str().c_str()};
    tc_test::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.str() + "/config").c_str()};
    tc_test::ScopedEnv cache_home{"XDG_CACHE_HOME", (home.str() + "/cache").c_str()};
    // A value set in the shell that runs the tests would otherwise send the files to a folder
    // outside this one.
    tc_test::ScopedEnv unset{"TC_DOWNLOAD_DIR", nullptr};
    fs::path downloads = home.mkdir("Downloads");
    int staged_count = 0;
};

TEST_F(DownloadFolders, EqualNamesArriveNumberedAndNothingIsReplaced) {
    home.write("Downloads/report.pdf", "first");
    struct Case {
        std::string name;
        std::string arrives_as;
    };
    // The order of the rows matters: each file stays in Downloads, so a row's number depends on
    // the rows before it. `report.pdf` is numbered from the start because of the file written
    // above.
    for (const auto& [name, arrives_as] : std::vector<Case>{{"report.pdf", "report (1).pdf"},
                                                             {"report.pdf", "report (2).pdf"},
                                                             {"archive.tar.gz", "archive.tar.gz"},
                                                             {"archive.tar.gz", "archive.tar (1).gz"},
                                                             {"README", "README"},
                                                             {"README", "README (1)"}}) {
        auto moved = move_to_free_name(stage(name, "content of " + arrives_as), downloads);
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(*moved, downloads / arrives_as);
        EXPECT_EQ(read_file(*moved), "content of " + arrives_as);
    }
    EXPECT_EQ(read_file(downloads / "report.pdf"), "first");
}

TEST_F(DownloadFolders, AnyEntryOfTheNameIsTakenEvenAFolderOrADanglingLink) {
    home.mkdir("Downloads/notes.txt");
    // A check that follows links would report this name as free, and writing through the link
    // would create `nowhere`. The entry itself has to count as taken.
    fs::create_symlink(home.path() / "nowhere", downloads / "notes (1).txt");
    auto moved = move_to_free_name(stage("notes.txt", "n"), downloads);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, downloads / "notes (2).txt");
    EXPECT_FALSE(fs::exists(home.path() / "nowhere"));
}

TEST_F(DownloadFolders, AFolderThatCannotTakeTheFileGivesTheReason) {
    auto staged = stage("a.txt", "a");
    // A plain file stands in the folder's place, so the move fails with the system's own text for
    // that error.
    auto moved = move_to_free_name(staged, home.write("not-a-folder", "x"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Not a directory");
    // The staged file must outlive a failed move, because `deliver` then shows it to the person
    // where it lies.
    EXPECT_TRUE(fs::exists(staged));
}

class DownloadDelivery : public DownloadFolders {
protected:
    Delivery delivery() {
        Delivery d;
        d.notify = [this](const std::string& title, const std::string& body) {
            // `deliver` runs the mover on a thread of its own, so the lists are filled under a
            // lock. The tests read them without it, once `deliver` has returned.
            std::lock_guard hold(lock);
            notes.emplace_back(title, body);
        };
        d.reveal = [this](const fs::path& path) {
            std::lock_guard hold(lock);
            revealed.push_back(path);
        };
        return d;
    }
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<fs::path> revealed;
};

TEST_F(DownloadDelivery, TheFileGoesToTheNamedOrThePersonsFolderAndThePersonIsTold) {
    auto named = home.mkdir("elsewhere");
    struct Case {
        const char* name;
        const char* variable;  // TC_DOWNLOAD_DIR, or unset
        fs::path arrives_in;
        const char* body;
    };
    // An empty variable still counts as set for the wording, though the file goes to Downloads as
    // if it were unset.
    for (const auto& c : std::vector<Case>{
             {"unset", nullptr, downloads, "one.txt is in Downloads."},
             {"named", named.c_str(), named, "one.txt is in the download folder."},
             {"empty", "", downloads, "one.txt is in the download folder."}}) {
        tc_test::ScopedEnv variable("TC_DOWNLOAD_DIR", c.variable);
        // The first and last cases share Downloads, and a file left from the first would make the
        // last arrive as `one (1).txt`.
        fs::remove(c.arrives_in / "one.txt");
        notes.clear();
        // The case's name is the content, which shows that the file found afterwards is the one
        // staged in this round.
        auto staged = stage("one.txt", c.name);
        deliver(delivery(), staged);
        EXPECT_EQ(read_file(c.arrives_in / "one.txt"), c.name) << c.name;
        // The download's own staging folder has to go too, not just the file in it.
        EXPECT_FALSE(fs::exists(staged.parent_path())) << c.name;
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0], std::make_pair(std::string("Download finished"), std::string(c.body))) << c.name;
    }
    EXPECT_TRUE(revealed.empty());
}

TEST_F(DownloadDelivery, AMoveThatWaitsIsExplainedOnceAndStillFinishes) {
    auto d = delivery();
    // The move takes 300 ms, six times this patience, yet only one explanation may come before the
    // closing note.
    d.patience = 50ms;
    d.mover = [](const fs::path& staged, const fs::path& folder) {
        std::this_thread::sleep_for(300ms);  // the person reads the system's question
        return move_to_free_name(staged, folder);
    };
    // `deliver` returns only when the move is over, so both notes can be checked straight away.
    deliver(d, stage("slow.bin", "s"));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].first, "Allow MIRELAN to use Downloads");
    EXPECT_EQ(notes[0].second,
              "slow.bin is ready. This computer is asking whether MIRELAN may save to your Downloads folder: choose Allow to finish.");
    EXPECT_EQ(notes[1].first, "Download finished");
    EXPECT_EQ(read_file(downloads / "slow.bin"), "s");
}

TEST_F(DownloadDelivery, AFailedMoveKeepsTheFileStagedPrintsAndRevealsIt) {
    auto blocked = home.write("blocked", "a file where the folder should be");
    tc_test::ScopedEnv variable("TC_DOWNLOAD_DIR", blocked.c_str());
    auto staged = stage("kept.txt", "k");
    testing::internal::CaptureStderr();
    // All three traces of a failure are checked: the line on stderr with both paths and the
    // reason, the note to the person, and the staged file being revealed.
    deliver(delivery(), staged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "download: could not move " + staged.string() + " to " + blocked.string() + " (Not a directory)\n");
    EXPECT_EQ(read_file(staged), "k");
    EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{
                         {"Download kept in the file manager",
                          "This computer didn't let MIRELAN save to Downloads, so the file is in the file manager instead."}}));
    EXPECT_EQ(revealed, std::vector<fs::path>{staged});
}

TEST_F(DownloadDelivery, AMoverThatStopsWithoutAnswerIsAFailureToo) {
    auto d = delivery();
    // The mover's thread ends without sending; the channel reads as closed.
    d.mover = [](const fs::path&, const fs::path&) -> std::expected<fs::path, std::string> {
        // An exception that left the thread's function would end the whole program, so it has to
        // be caught there and reported as a stopped move, with no reason from the system to quote.
        throw std::runtime_error("gone");
    };
    auto staged = stage("x.txt", "x");
    testing::internal::CaptureStderr();
    deliver(d, staged);
    auto printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.ends_with("(the move stopped)\n")) << printed;
    EXPECT_EQ(revealed, std::vector<fs::path>{staged});
}

}  // namespace
