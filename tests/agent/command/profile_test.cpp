/*
 * Compares the generated macOS sandbox profile with text put together by hand, and also checks the
 * PATH value and the JSON form of a finished run. In such a profile a later rule overrides an
 * earlier one, so the order of the lines matters as much as their content. The expected text is
 * therefore built in order from a common head, rules that depend on the fence, and a common tail.
 * HOME is set or cleared in the profile tests, while the home folder itself is passed in as an
 * argument.
 */
#include "tc_agent/command/profile.hpp"

#include <gtest/gtest.h>

#include "tc_agent/command/path_var.hpp"
#include "tc_agent/command/ran.hpp"
#include "support/temp_dir.hpp"

namespace {

using tc_agent::command::Fence;
using tc_agent::command::profile;

// The rules that do not depend on the fence, written out by hand.
const std::string documents =
    "([tT][xX][tT]|[mM][dD]|[cC][sS][vV]|[tT][sS][vV]|[xX][lL][sS][xX]|[xX][lL][sS][mM]|[xX][lL][sS]|"
    "[dD][oO][cC][xX]|[dD][oO][cC]|[pP][dD][fF]|[rR][tT][fF]|[pP][aA][gG][eE][sS]|[nN][uU][mM][bB][eE][rR][sS]|"
    "[tT][eE][xX][tT])";

// The extension is a piece of regular expression, not plain text. Letters come as pairs such as
// [pP][eE][mM], so server.pem and server.PEM both match.
std::string key_rule(const std::string& extension) {
    return "(deny file-read-data (regex #\"^/(Users|Volumes|private)/.*\\." + extension + "$\"))\n";
}

// The [^/]* after the word keeps the match inside one file name. "Passwords 2024.xlsx" matches,
// with " 2024" taken by that part, but a list.txt in a folder called Passwords does not.
std::string word_rule(const std::string& word) {
    return "(deny file-read-data (regex #\"^/(Users|Volumes|private)/.*" + word + "[^/]*\\." + documents + "$\"))\n";
}

// These denials must stay last in the profile, since an allow rule placed after them would open
// the same files again.
std::string fixed_tail() {
    std::string text;
    for (const char* extension :
         {"[kK][dD][bB][xX]", "[kK][dD][bB]", "1[pP][iI][fF]", "1[pP][uU][xX]",
          "[aA][gG][iI][lL][eE][kK][eE][yY][cC][hH][aA][iI][nN]", "[oO][pP][vV][aA][uU][lL][tT]", "[kK][eE][yY]",
          "[pP]12", "[pP][fF][xX]", "[pP][pP][kK]", "[aA][sS][cC]", "[gG][pP][gG]", "[kK][eE][yY][sS][tT][oO][rR][eE]",
          "[jJ][kK][sS]", "[oO][vV][pP][nN]", "[pP][eE][mM]"})
        text += key_rule(extension);
    // This pattern has no ^ and so applies under any folder. Only the .env name may go on, as in
    // .env.local; the others must be the whole file name.
    text +=
        "(deny file-read-data (regex #\"/(\\.env[^/]*|\\.npmrc|\\.netrc|\\.pgpass|\\.git-credentials|\\.htpasswd|"
        "id_rsa|id_ed25519|id_ecdsa|credentials)$\"))\n";
    for (const char* word :
         {"[pP][aA][sS][sS][wW][oO][rR][dD]", "[pP][aA][sS][sS][wW][oO][rR][dD][sS]", "[pP][aA][sS][sS][wW][dD]",
          "[pP][aA][sS][sS][cC][oO][dD][eE]", "[lL][oO][gG][iI][nN]", "[lL][oO][gG][iI][nN][sS]",
          "[cC][rR][eE][dD][eE][nN][tT][iI][aA][lL][sS]", "[sS][eE][cC][rR][eE][tT][sS]",
          "[rR][eE][cC][oO][vV][eE][rR][yY] [cC][oO][dD][eE]", "[bB][aA][cC][kK][uU][pP] [cC][oO][dD][eE]",
          "[pP][rR][iI][vV][aA][tT][eE] [kK][eE][yY]", "[sS][eE][eE][dD] [pP][hH][rR][aA][sS][eE]"})
        text += word_rule(word);
    // The sandbox binds a process and its children. Tools such as open, launchctl, crontab and at
    // can have work done by a process that is not a child, so they are denied by their paths along
    // with the lookups of system services.
    text +=
        "(deny lsopen)\n(deny appleevent-send)\n"
        "(deny process-exec (literal \"/usr/bin/open\") (literal \"/usr/bin/osascript\") (literal \"/bin/launchctl\") "
        "(literal \"/usr/bin/security\") (literal \"/usr/bin/crontab\") (literal \"/usr/bin/at\") "
        "(literal \"/usr/bin/shortcuts\") (literal \"/usr/bin/automator\"))\n"
        "(deny mach-lookup (global-name \"com.apple.SecurityServer\") (global-name \"com.apple.securityd.xpc\") "
        "(global-name \"com.apple.pasteboard.1\"))\n";
    return text;
}

// Each entry ends in a space, so the caller can append the scratch folder's subpath directly. Most
// of these lie under the dot-name pattern that shuts the home folder, which is why they are
// allowed again after it.
std::string tools(const std::string& home) {
    std::string text;
    for (const char* entry : {".nvm", ".volta", ".fnm", ".cargo", ".rustup", ".bun", ".deno", ".pyenv", ".rbenv", ".gitconfig"})
        text += "(subpath \"" + home + "/" + entry + "\") ";
    return text;
}

// Writing is denied everywhere at first, but reading only under /Users and /Volumes. System
// folders stay readable through the default allow.
const std::string head =
    "(version 1)\n(allow default)\n(deny file-write*)\n(deny file-read-data (subpath \"/Users\") (subpath \"/Volumes\"))\n";
const std::string devices =
    "(allow file-write* (literal \"/dev/null\") (literal \"/dev/tty\") (literal \"/dev/zero\") (literal \"/dev/dtracehelper\"))\n";
// The path has a space in it and lies inside Library, which the profile shuts, so the expected
// text allows the scratch folder a second time after that denial.
const std::string scratch = "/Users/me/Library/Application Support/mirelan/scratch";

TEST(CommandProfile, KnownHomeWithLowerRootsIsTheWholeTextInOrder) {
    tc_test::ScopedEnv env("HOME", "/Users/me");
    // The lists turn into rules in this order: the second member is opened for reading, the third
    // is denied for writing inside the working folder, and the fourth is shut together with
    // Library.
    Fence fence{"/Users/me/Work/site", {"/Users/me/Work", "/Users/me/Notes"}, {"/Users/me/Work/site/vendor"}, {"/Users/me/Private"}};
    std::string expected = head +
        "(allow file-read-data (subpath \"/Users/me/Work\") (subpath \"/Users/me/Notes\"))\n"
        "(allow file-read* file-write* (subpath \"/Users/me/Work/site\") (subpath \"" + scratch + "\"))\n" +
        devices +
        "(deny file-write* (subpath \"/Users/me/Work/site/vendor\"))\n"
        "(deny file-read-data file-write* (subpath \"/Users/me/Library\") (subpath \"/Users/me/Private\") "
        "(regex #\"^/Users/me/\\.\"))\n"
        "(allow file-read-data " + tools("/Users/me") + "(subpath \"" + scratch + "\"))\n"
        "(allow file-write* (subpath \"" + scratch + "\"))\n" +
        fixed_tail();
    EXPECT_EQ(profile(fence, scratch, "/Users/me"), expected);
}

TEST(CommandProfile, UnknownHomeUsesNobodyAndNoLowerRuleWhenNoneAreInside) {
    tc_test::ScopedEnv env("HOME", nullptr);
    // With the last two lists empty, the write denial for inner folders is left out altogether and
    // the home denial names just Library and the dot names.
    Fence fence{"/Volumes/Disk/job", {"/Volumes/Disk"}, {}, {}};
    std::string expected = head +
        "(allow file-read-data (subpath \"/Volumes/Disk\"))\n"
        "(allow file-read* file-write* (subpath \"/Volumes/Disk/job\") (subpath \"/tmp/s\"))\n" +
        devices +
        "(deny file-read-data file-write* (subpath \"/Users/nobody/Library\") (regex #\"^/Users/nobody/\\.\"))\n"
        "(allow file-read-data " + tools("/Users/nobody") + "(subpath \"/tmp/s\"))\n"
        "(allow file-write* (subpath \"/tmp/s\"))\n" +
        fixed_tail();
    EXPECT_EQ(profile(fence, "/tmp/s", tc_agent::command::nobody_home), expected);
}

TEST(CommandProfile, QuotesAndBackslashesAreEscapedInPathsAndTheHomeRegex) {
    tc_test::ScopedEnv env("HOME", nullptr);
    Fence fence{"/Users/me/a\"b\\c", {"/Users/me"}, {}, {}};
    // The home appears twice with different escaping. As a subpath only quotes and backslashes are
    // escaped; in the regex the dot, brackets and plus are too, or the dot in m.e would match any
    // character.
    std::string text = profile(fence, "/tmp/s", "/Users/m.e (1)+\"x\"");
    EXPECT_NE(text.find("(allow file-read* file-write* (subpath \"/Users/me/a\\\"b\\\\c\") (subpath \"/tmp/s\"))\n"),
              std::string::npos);
    EXPECT_NE(text.find("(subpath \"/Users/m.e (1)+\\\"x\\\"/Library\") (regex #\"^/Users/m\\.e \\(1\\)\\+\\\"x\\\"/\\.\"))\n"),
              std::string::npos)
        << text;
}

TEST(CommandProfile, RootInsideACloudFolderIsReopenedAfterTheLibraryIsShut) {
    tc_test::ScopedEnv env("HOME", "/Users/me");
    const std::string drive = "/Users/me/Library/CloudStorage/Drive";
    Fence fence{drive + "/job", {"/Users/me/Work", drive}, {}, {}};
    std::string text = profile(fence, "/tmp/s", "/Users/me");
    std::string shut = "(regex #\"^/Users/me/\\.\"))\n";
    // The drive lies inside Library, so the first allow for it is undone by the Library denial.
    // The two rules here must follow that denial directly: reading for the root, writing for the
    // job folder.
    std::string reopened = "(allow file-read-data (subpath \"" + drive + "\"))\n(allow file-write* (subpath \"" + drive + "/job\"))\n";
    auto after_shut = text.find(shut);
    ASSERT_NE(after_shut, std::string::npos);
    EXPECT_EQ(text.substr(after_shut + shut.size(), reopened.size()), reopened);
    // The root outside the cloud folder gets no second rule.
    EXPECT_EQ(text.find("(allow file-read-data (subpath \"/Users/me/Work\"))"), std::string::npos);
}

TEST(CommandPathVar, SystemFoldersToolFoldersAndNodeVersionsNewestNameFirst) {
    tc_test::TempDir dir;
    // Names are ordered as text from the highest down, not as version numbers: v9.0.0 comes before
    // v20.5.1 because 9 sorts after 2. The other tool folders are not created here yet are still
    // expected in the result.
    for (const char* version : {"v18.17.0", "v9.0.0", "v20.5.1"}) dir.mkdir(std::string("home/.nvm/versions/node/") + version);
    std::string home = dir.str() + "/home";
    std::string fixed = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    EXPECT_EQ(tc_agent::command::path_var(home),
              fixed + ":" + home + "/.volta/bin:" + home + "/.cargo/bin:" + home + "/.bun/bin:" + home + "/.deno/bin:" +
                  home + "/.pyenv/shims:" + home + "/.rbenv/shims:" + home + "/.nvm/versions/node/v9.0.0/bin:" + home +
                  "/.nvm/versions/node/v20.5.1/bin:" + home + "/.nvm/versions/node/v18.17.0/bin");
    EXPECT_EQ(tc_agent::command::path_var(std::nullopt), fixed);
}

TEST(CommandRan, JsonHasSixKeysInSortedOrderWithNullForNoCode) {
    // The members are code, output, cut, timed_out, stopped and ms. A plain nlohmann::json sorts
    // its keys, so the text has a different order; the line break is escaped and the accented
    // letter is kept as it is.
    tc_agent::command::Ran ran{std::nullopt, "h\u00e9\n", true, false, true, 42};
    EXPECT_EQ(nlohmann::json(ran).dump(),
              std::string(R"({"code":null,"cut":true,"ms":42,"output":"h)") + "\u00e9" +
                  R"(\n","stopped":true,"timed_out":false})");
    // A code of -1 is a number in its own right and must not be turned into the null that stands
    // for no code.
    ran.code = -1;
    EXPECT_EQ(nlohmann::json(ran)["code"], -1);
}

}  // namespace
