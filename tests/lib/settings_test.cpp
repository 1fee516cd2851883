#include "tallowcreek_desktop_lib/settings.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tallowcreek_desktop_lib;

namespace {

using tc_test::read_file;

}  // namespace

TEST(Settings, ReadsTrimmedUtf8OrNothing) {
    struct Case {
        const char* content;  // null: no file
        std::optional<std::string> read;
    };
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
    const auto config = home.path() / "config" / "com.tallowcreek.desktop";
    testing::internal::CaptureStderr();
    write_setting(config, "workspace", "demo");
    write_setting(config, "notify", "on");
    write_setting(config, "notify", "off");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(config / "workspace"), "demo");
    EXPECT_EQ(read_file(config / "notify"), "off");
    EXPECT_EQ(read_setting(config, "notify"), "off");
}

TEST(Settings, AFailedWriteIsOneLineOnStandardError) {
    tc_test::TempDir config;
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
    write_setting(std::nullopt, "maps", "google");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
