/*
 * Checks where the per-application data, config and cache folders and the download folder are
 * found. Apart from the identifier check, the tests make a temporary home, set HOME and the XDG
 * variables they depend on for their own scope, and compare the path returned. The overrides must
 * be in place before the lookup, because the expected paths are derived from them.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using tc_test::ScopedEnv;
using tc_test::TempDir;

constexpr const char* id = "com.example.desktop";

TEST(Folders, XdgFoldersWithTheIdentifier) {
    TempDir home;
    ScopedEnv h("HOME", home.str().c_str());
    ScopedEnv d("XDG_DATA_HOME", "/srv/data");
    ScopedEnv c("XDG_CONFIG_HOME", "/srv/config");
    ScopedEnv k("XDG_CACHE_HOME", "/srv/cache");
    EXPECT_EQ(*platform::folders::data(id), "/srv/data/com.example.desktop");
    EXPECT_EQ(*platform::folders::config(id), "/srv/config/com.example.desktop");
    EXPECT_EQ(*platform::folders::cache(id), "/srv/cache/com.example.desktop");
}

TEST(Folders, DefaultsUnderHomeWhenUnsetOrRelative) {
    TempDir home;
    ScopedEnv h("HOME", home.str().c_str());
    ScopedEnv d("XDG_DATA_HOME", nullptr);
    // A relative value counts as unset, and so does the empty one below, so config is expected in
    // .config under the home and not in relative/config.
    ScopedEnv c("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv k("XDG_CACHE_HOME", "");
    EXPECT_EQ(*platform::folders::data(id), home.path() / ".local/share" / id);
    EXPECT_EQ(*platform::folders::config(id), home.path() / ".config" / id);
    EXPECT_EQ(*platform::folders::cache(id), home.path() / ".cache" / id);
}

TEST(Folders, IdentifierMustBeOneFolderName) {
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(platform::folders::data(bad)) << bad;
}

TEST(Folders, DownloadFolderFromUserDirs) {
    struct Case {
        const char* file;  // user-dirs.dirs content; nullptr for no file
        const char* expect;  // relative to home when not absolute
    };
    // $HOME counts only as a whole word before a slash: $HOME/Fetched gives Fetched under the
    // home, while $HOMEWORK/x falls back to Downloads. So do a relative value, an unclosed quote
    // and $HOME/ with nothing after it. A backslash before a quote keeps the quote in the name.
    const Case cases[] = {
        {nullptr, "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/in box\"\n", "/srv/in box"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative\"\n", "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Quote\\\"d\"\n", "Quote\"d"},
    };
    for (const auto& c : cases) {
        TempDir home;
        ScopedEnv h("HOME", home.str().c_str());
        ScopedEnv x("XDG_CONFIG_HOME", nullptr);
        if (c.file) home.write(".config/user-dirs.dirs", c.file);
        std::filesystem::path expect(c.expect);
        if (expect.is_relative()) expect = home.path() / expect;
        EXPECT_EQ(*platform::folders::download(), expect) << (c.file ? c.file : "(no file)");
    }
}

}  // namespace
