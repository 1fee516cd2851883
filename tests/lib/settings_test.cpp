/*
 * Tests settings that are kept as one small file per key in a configuration folder. Reading gives
 * the trimmed text or nothing, and load_workspace turns that text into a choice. Writing puts a
 * new file in place of whatever bears the name, reports a failure on standard error and returns no
 * result. The later tests put pipes, links and directories where a setting belongs, and kill a
 * writer at work.
 */
#include "tallowcreek_desktop_lib/settings.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using namespace tallowcreek_desktop_lib;

namespace {

using tc_test::read_file;

}  // namespace

TEST(Settings, ReadsTrimmedUtf8OrNothing) {
    struct Case {
        const char* content;  // null: no file
        std::optional<std::string> read;
    };
    // An empty file reads as an empty text, which is not the same as no file. Trimming covers
    // Unicode spaces such as the no-break and the ideographic one, but leaves spaces between
    // words. Bytes that are not UTF-8 make the whole setting read as absent.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", ""},
        {"demo\n", "demo"},
        {"\u00A0\u2003 demo \t\r\n\u3000", "demo"},
        {"two words", "two words"},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        tc_test::TempDir config;
        if (c.content) config.write("maps", c.content);
        EXPECT_EQ(read_setting(config.path(), "maps"), c.read) << (c.content ? c.content : "(none)");
    }
    tc_test::TempDir config;
    config.mkdir("maps");
    EXPECT_EQ(read_setting(config.path(), "maps"), std::nullopt);
    EXPECT_EQ(read_setting(std::nullopt, "maps"), std::nullopt);
}

// Only the exact lower-case words count. Anything else, including a missing file, gives `unset`
// and not an error.
TEST(Settings, WorkspaceChoiceIsExactAfterTrimming) {
    struct Case {
        const char* content;
        Workspace expect;
    };
    const Case cases[] = {
        {"live", Workspace::live}, {"demo\n", Workspace::demo}, {"  demo  ", Workspace::demo},
        {"DEMO", Workspace::unset}, {"Live", Workspace::unset}, {"", Workspace::unset},
    };
    for (const auto& c : cases) {
        tc_test::TempDir config;
        config.write("workspace", c.content);
        EXPECT_EQ(load_workspace(config.path()), c.expect) << c.content;
    }
    tc_test::TempDir empty;
    EXPECT_EQ(load_workspace(empty.path()), Workspace::unset);
}

TEST(Settings, WriteCreatesTheFolderAndStoresTheBytesOnly) {
    tc_test::TempDir home;
    // Neither "config" nor the folder below it exists yet, so the first write has to create both.
    const auto config = home.path() / "config" / "com.tallowcreek.desktop";
    testing::internal::CaptureStderr();
    write_setting(config, "workspace", "demo");
    write_setting(config, "notify", "on");
    write_setting(config, "notify", "off");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The raw file is compared, so an added line end would fail here although read_setting would
    // trim it away.
    EXPECT_EQ(read_file(config / "workspace"), "demo");
    EXPECT_EQ(read_file(config / "notify"), "off");
    EXPECT_EQ(read_setting(config, "notify"), "off");
}

TEST(Settings, AFailedWriteIsOneLineOnStandardError) {
    tc_test::TempDir config;
    // The setting's name is taken by a directory that is not empty, so no file can take its place.
    config.mkdir("notify/inside");
    testing::internal::CaptureStderr();
    write_setting(config.path(), "notify", "off");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not save notify setting to " + (config.path() / "notify").string() + ": Is a directory\n");

    // A file where the configuration folder should be: the folder cannot be made, the write fails.
    tc_test::TempDir other;
    other.write("blocked", "x");
    testing::internal::CaptureStderr();
    write_setting(other.path() / "blocked", "maps", "google");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not save maps setting to " + (other.path() / "blocked" / "maps").string() + ": Not a directory\n");

    testing::internal::CaptureStderr();
    // With no configuration folder known there is nowhere to save, and the write is dropped
    // without a message.
    write_setting(std::nullopt, "maps", "google");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Settings, OddFilesReadAsAbsentWithoutAHangAndAWriteReplacesThemNotWhatTheyPointAt) {
    for (const auto key : {setting::workspace, setting::notify, setting::maps, setting::told_tray}) {
        SCOPED_TRACE(key);
        tc_test::TempDir config;
        const std::string name(key);
        config.write("target", "demo");
        // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain
        // open would hang the test.
        ASSERT_EQ(::mkfifo((config.path() / name).c_str(), 0600), 0);
        EXPECT_EQ(read_setting(config.path(), key), std::nullopt);
        // A FIFO with no reader would hold a plain open for write for good.
        write_setting(config.path(), key, "1");
        EXPECT_EQ(read_setting(config.path(), key), "1");

        std::filesystem::remove(config.path() / name);
        std::filesystem::create_symlink(config.path() / "target", config.path() / name);
        // The link leads to a readable "demo", yet it reads as absent because links are not
        // followed. The write then replaces the link itself, which is why the target keeps its old
        // text.
        EXPECT_EQ(read_setting(config.path(), key), std::nullopt);
        write_setting(config.path(), key, "live");
        EXPECT_EQ(read_setting(config.path(), key), "live");
        EXPECT_EQ(read_file(config.path() / "target"), "demo");
        EXPECT_FALSE(std::filesystem::is_symlink(config.path() / name));
    }
}

// A reader must never find an empty or half-written file, whenever the writer dies. Each round
// starts from whatever the last killed child left in the folder.
TEST(Settings, AKilledWriteLeavesTheOldValueOrTheNew) {
    tc_test::TempDir config;
    const std::string values[] = {"live", "demo"};
    // The file has to exist before the first round, as a child may be killed before it finishes a
    // single write.
    write_setting(config.path(), setting::workspace, "live");
    std::mt19937 random(20261231);
    for (int round = 0; round < 100; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes the two values in turn until it is killed, so it never returns into
            // the test framework it was forked from.
            for (int n = 0;; ++n) write_setting(config.path(), setting::workspace, values[n % 2]);
        }
        // The wait of 0.2 to 5 milliseconds makes the kill land at different points of a write.
        // The seed is fixed, but the exact point still depends on scheduling.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 5000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for, so nothing writes any more. Reading the raw bytes means
        // that a cut-off "li" or an empty file fails the check.
        const auto read = read_file(config.path() / "workspace");
        ASSERT_TRUE(read == "live" || read == "demo") << "round " << round << ": \"" << read << "\"";
    }
}
