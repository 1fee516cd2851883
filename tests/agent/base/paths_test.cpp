/*
 * Tests the path rules that decide whether a file or folder may be used. The first tests cover the
 * pieces: splitting paths, comparing prefixes, checking names, resolving links, reopening a
 * resolved path, and telling system folders apart. The PathCheck tests then run paths::check,
 * which combines these with a policy of shared folders, blocked folders, file types and a size
 * limit. They use real files in a temporary folder, and HOME is set to known values because the
 * system folder rules depend on it.
 */
#include "tc_agent/paths/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using paths::Denied;

namespace {

std::vector<std::string> parts(const char* path) { return paths::components(path); }

// A file of `size` bytes that takes no room on disk.
fs::path sparse(const tc_test::TempDir& dir, const std::string& name, std::uintmax_t size) {
    auto path = dir.write(name);
    fs::resize_file(path, size);
    return path;
}

}  // namespace

// Splitting works on the text alone. Repeated and trailing slashes vanish and an inner dot is
// dropped, but a leading dot and ".." stay, so callers can still see and refuse them.
TEST(PathRules, Components) {
    using V = std::vector<std::string>;
    EXPECT_EQ(parts("/a//b/./c/"), (V{"/", "a", "b", "c"}));
    EXPECT_EQ(parts("./a/./b"), (V{".", "a", "b"}));
    EXPECT_EQ(parts("a/../b"), (V{"a", "..", "b"}));
    EXPECT_EQ(parts("/"), (V{"/"}));
    EXPECT_EQ(parts("//"), (V{"/"}));
    EXPECT_EQ(parts(""), V{});
}

TEST(PathRules, StartsWith) {
    struct Case {
        const char* path;
        const char* prefix;
        bool norm;
        bool exact;
    };
    // Prefixes are compared by whole components, so /Users/mel is not below /Users/me, and an
    // empty prefix matches anything. The norm form ignores letter case beyond ASCII too, but does
    // not expand ß to ss. The exact form forgives only extra slashes and dots.
    const Case cases[] = {
        {"/Users/Me/Documents/Report.PDF", "/users/me/documents", true, false},
        {"/Users/mel", "/Users/me", false, false},
        {"/a//b/./c/", "/a/b/c", true, true},
        {"/a/b", "/a/b/c", false, false},
        {"/anything", "", true, true},
        {"/home/me/Work", "/home/me/work", true, false},
        {"/ÉCOLE/ΟΔΟΣ", "/école/οδος", true, false},
        {"/STRASSE/x", "/straße", false, false},
        {"/a\xff/x", "/a\xfe", true, false},  // both invalid bytes read as U+FFFD, but the bytes differ
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::norm_starts_with(c.path, c.prefix), c.norm) << c.path << " / " << c.prefix;
        EXPECT_EQ(paths::exact_starts_with(c.path, c.prefix), c.exact) << c.path << " / " << c.prefix;
    }
    EXPECT_TRUE(paths::same_path("/a//b/", "/a/b"));
    EXPECT_FALSE(paths::same_path("/a/B", "/a/b"));
}

TEST(PathRules, CheckName) {
    // Device names are refused in any letter case and with any extension, judged by the part
    // before the first dot once trailing space is removed: "CON .txt" and "Nul.tar.gz" both fail.
    // The rest end in a dot or space, or hold a forbidden or control character.
    const char* refused[] = {"con.txt", "CON .txt", "com1", "lpt9.log", "conout$", "CONIN$", "aux", "Nul.tar.gz",
                             "report.", "report ", "why?", "a:b", "a\"b", "a*b", "a<b", "a>b", "a|b", "tab\there"};
    for (const char* name : refused) {
        auto result = paths::check_name(name);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), Denied::bad_name(name)) << name;
    }
    // Near misses that must pass: a leading space is kept, so " con" is no device name; com needs
    // exactly one digit after it; and white space in the middle of a stem is not trimmed.
    const char* passed[] = {" con", "com10", "console", "back\\slash", ".env", "", " .txt", "com", "lpt", "COMX",
                            "café", "con\xc2\xa0x"};
    for (const char* name : passed) EXPECT_TRUE(paths::check_name(name).has_value()) << name;
    EXPECT_EQ(paths::check_name("a:b").error().message(), "\"a:b\" isn't a name Windows allows for a file or folder.");
    // Trailing Unicode white space is taken off the stem before the device names are compared.
    EXPECT_FALSE(paths::check_name("CON\u3000.txt").has_value());
    // The colon causes the refusal. The invalid byte is shown as U+FFFD, so the text of the
    // message is valid UTF-8.
    EXPECT_EQ(paths::check_name(std::string("\xff:")).error().text(), "\xEF\xBF\xBD:");
}

TEST(PathRules, NulBytesAreRefusedBeforeTheSystemSeesThem) {
    tc_test::TempDir dir;
    dir.write("a");
    // The explicit length 5 keeps the bytes after the NUL; without it the string would end at
    // "/a". That file exists, so a system call given this path would stop at the NUL and find a
    // real file.
    fs::path with_nul(dir.str() + std::string("/a\0/b", 5));
    EXPECT_EQ(paths::canonical(with_nul).error().kind(), Denied::Kind::BadName);
    EXPECT_EQ(paths::reopen_matches(with_nul).error().kind(), Denied::Kind::BadName);
    // The grant covers the whole temporary folder, so the refusal can only come from the NUL byte.
    policy::ResolvedPolicy policy{{{"d", dir.path(), desk::Level::look}}, {}, {""}, 10};
    EXPECT_EQ(paths::check(policy, with_nul, true).error().kind(), Denied::Kind::BadName);
}

TEST(PathRules, CanonicalAndReopen) {
    tc_test::TempDir dir;
    auto file = dir.write("sub/file.txt", "x");
    fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link");
    // Opening a FIFO for reading normally waits for a writer, so a careless open in reopen_matches
    // would hang the test here.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    // canonical follows links and resolves "..", giving the real path.
    EXPECT_EQ(paths::canonical(dir.path() / "link/./file.txt").value(), file);
    EXPECT_EQ(paths::canonical(dir.path() / "sub/../sub/file.txt").value(), file);
    EXPECT_EQ(paths::canonical(dir.path() / "missing").error(), Denied::not_found());
    // A path that goes on below a plain file is a different system error from a name that is not
    // there, so it gets the general wording.
    EXPECT_EQ(paths::canonical(file / "below").error(), Denied::say("can't be opened"));

    EXPECT_TRUE(paths::reopen_matches(file).has_value());
    EXPECT_TRUE(paths::reopen_matches(dir.path() / "sub").has_value());
    EXPECT_TRUE(paths::reopen_matches(dir.path() / "fifo").has_value());  // and does not block
    // reopen_matches wants a path that is already resolved. A link at the end, a link on the way
    // and a ".." are refused, even though each leads to something real inside the folder.
    EXPECT_EQ(paths::reopen_matches(dir.path() / "link").error(), Denied::not_shared());
    EXPECT_EQ(paths::reopen_matches(dir.path() / "link/file.txt").error(), Denied::not_shared());
    EXPECT_EQ(paths::reopen_matches(dir.path() / "sub/../sub/file.txt").error(), Denied::not_shared());
    EXPECT_EQ(paths::reopen_matches(dir.path() / "missing").error(), Denied::not_found());

    auto opened = paths::reopen(file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(util::read_all(opened->fd.get()).value(), "x");
}

TEST(PathRules, CloudFoldersFollowHome) {
    // Both folders are built from HOME, in this order.
    tc_test::ScopedEnv home("HOME", "/Users/me");
    auto cloud = paths::cloud_folders();
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0], "/Users/me/Library/CloudStorage");
    EXPECT_EQ(cloud[1], "/Users/me/Library/Mobile Documents/com~apple~CloudDocs");
}

TEST(PathRules, SystemFoldersWithAMacHome) {
    tc_test::ScopedEnv home("HOME", "/Users/me");
    tc_test::ScopedEnv user("USER", "me");
    struct Case {
        const char* path;
        bool system;
    };
    // The shut names match in any letter case but the exceptions only exactly, so /SYSTEM is shut
    // while /Users/me/library/CloudStorage stays shut too. Within the user's own home, hidden
    // entries at the top and Library are shut, apart from the cloud folders; a .git deeper down is
    // open. Trash folders are shut wherever they lie. Homes beside the user's own are shut except
    // Shared and Public, and /Users/ME counts as somebody else's. Names are compared whole, so
    // /variable is not /var.
    const Case cases[] = {
        {"/SYSTEM/Library/x", true},
        {"/Volumes/Disk/System", false},
        {"/private/var/folders/x", false},
        {"/Users/me/Library/Mail", true},
        {"/Users/me/Library/CloudStorage/Drive/x", false},
        {"/Users/me/Library/CloudStorage/Drive/.Trash/x", true},
        {"/Users/me/Library/Mobile Documents/com~apple~CloudDocs/a", false},
        {"/Users/me/.config", true},
        {"/Users/me/.SSH/id", true},
        {"/Users/me/Documents/.git", false},
        {"/Users/other/Documents", true},
        {"/Users/Shared/x", false},
        {"/Users/Public", false},
        {"/Users", false},
        {"/Users/me", false},
        {"/data/.Trashes/x", true},
        {"/data/.trash-1000/files", true},
        {"/data/$RECYCLE.BIN", true},
        {"/data/trash", false},
        // The folders of this system that belong to no one person.
        {"/etc/passwd", true},
        {"/var/lib/x", true},
        {"/proc/1/environ", true},
        {"/sys/kernel", true},
        {"/dev/sda", true},
        {"/boot", true},
        {"/root/notes", true},
        {"/run/user/0", true},
        {"/opt/tool", true},
        {"/lib64/x", true},
        {"/snap/x", true},
        {"/home/other/x", true},
        {"/home/shared/x", false},
        {"/home", false},
        {"/run/media/me/Disk/x", false},
        {"/run/media/other/Disk", true},
        {"/RUN/media/me/Disk", true},
        {"/Users/ME/.config", true},
        {"/Users/ME/Documents", true},
        {"/Users/me/library/CloudStorage/x", true},
        {"/media/me/Disk", false},
        {"/mnt/disk", false},
        {"/tmp/x", false},
        {"/variable", false},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::is_system_folder(c.path), c.system) << c.path;
}

// The folder holding HOME is treated as the place where people's homes live, wherever it is. Here
// that makes people/other somebody else's home, while people itself and elsewhere stay open.
TEST(PathRules, SystemFoldersWithAHomeTwoLevelsDown) {
    tc_test::TempDir dir;
    auto me = dir.mkdir("people/me");
    dir.mkdir("people/other");
    fs::create_directory_symlink(me, dir.path() / "me-link");
    tc_test::ScopedEnv home("HOME", me.c_str());
    struct Case {
        fs::path path;
        bool system;
    };
    const Case cases[] = {
        {me / "Documents", false},
        {me / ".config/app", true},
        {me / ".ssh", true},
        {me / "Library", true},
        {me / "Documents/.git", false},
        {dir.path() / "people/other/x", true},
        {dir.path() / "people/OTHER", true},
        {dir.path() / "people/Shared/x", false},
        {dir.path() / "people/public", false},
        {dir.path() / "people", false},
        {dir.path() / "elsewhere", false},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::is_system_folder(c.path), c.system) << c.path;

    // A home reached through a link shuts the same folders as the one it leads to.
    tc_test::ScopedEnv linked("HOME", (dir.path() / "me-link").c_str());
    EXPECT_TRUE(paths::is_system_folder(me / ".ssh/id_rsa"));
    EXPECT_TRUE(paths::is_system_folder(dir.path() / "me-link/.ssh"));
    // The link sits beside people, not within it, so this holds only if HOME is resolved to
    // people/me before its neighbours are looked at.
    EXPECT_TRUE(paths::is_system_folder(dir.path() / "people/other"));
    EXPECT_FALSE(paths::is_system_folder(me / "Documents"));
}

// Fixture for paths::check with one grant nested in another. Tests change the policy member before
// calling file or folder, which pass it along with the kind of thing expected.
class PathCheck : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.mkdir("share");
        inner = dir.mkdir("share/inner");
        // The levels differ, so a test can tell from the result which grant was chosen.
        policy.folders = {{"outer", root, desk::Level::change}, {"inner", inner, desk::Level::look}};
        policy.extensions = {"pdf", "txt"};
        policy.max_bytes = 41'943'040;
    }
    Result<paths::Checked> file(const fs::path& path) { return paths::check(policy, path, true); }
    Result<paths::Checked> folder(const fs::path& path) { return paths::check(policy, path, false); }

    tc_test::TempDir dir;
    // Keeps the home of whoever runs the tests from affecting the system folder rules, since the
    // temporary folder might lie near it.
    tc_test::ScopedEnv home{"HOME", "/nonexistent-home-for-tests"};
    fs::path root, inner;
    policy::ResolvedPolicy policy;
};

TEST_F(PathCheck, RefusesInTheOrderOfTheRules) {
    dir.write("share/a:b.txt");
    dir.write("outside.txt");
    fs::create_symlink(dir.path() / "outside.txt", root / "escape.txt");
    fs::create_directory_symlink(dir.path(), root / "up");
    dir.write("share/.Trash/x.txt");
    dir.write("share/blocked/x.txt");
    // The folder on disk is in small letters, so this also shows that blocking ignores letter
    // case.
    policy.blocked = {root / "BLOCKED"};
    struct Case {
        fs::path path;
        Denied denied;
    };
    // The expected refusal shows which rule speaks first. A ".." is refused before any lookup, so
    // missing/../x.txt is "not shared" and not "not found". The name a:b.txt is refused although
    // the file exists. Links are judged by their target, so escape.txt and up/outside.txt fall
    // outside the grant. Trash and blocked folders stay shut even inside a shared folder.
    const Case cases[] = {
        {"share/x.txt", Denied::not_absolute()},
        {"", Denied::not_absolute()},
        {root / "../share/x.txt", Denied::not_shared()},  // before anything is resolved
        {root / "missing/../x.txt", Denied::not_shared()},
        {root / "a:b.txt", Denied::bad_name("a:b.txt")},
        {root / "missing.txt", Denied::not_found()},
        {root / "escape.txt", Denied::not_shared()},
        {root / "up/outside.txt", Denied::not_shared()},
        {root / ".Trash/x.txt", Denied::system_folder()},
        {root / "blocked/x.txt", Denied::blocked()},
        {dir.path() / "outside.txt", Denied::not_shared()},
    };
    for (const auto& c : cases) {
        auto result = file(c.path);
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error(), c.denied) << c.path << ": " << result.error().message();
    }
}

TEST_F(PathCheck, DeepestGrantWinsAndTiesGoToTheLater) {
    dir.write("share/inner/c.txt");
    dir.write("share/b.txt");
    auto deep = file(inner / "c.txt").value();
    EXPECT_EQ(deep.folder, "inner");
    EXPECT_EQ(deep.level, desk::Level::look);
    EXPECT_EQ(deep.path, inner / "c.txt");
    EXPECT_EQ(file(root / "b.txt")->folder, "outer");

    // A second grant for the same folder: both are equally deep, so the one added later decides
    // the name and level.
    policy.folders.push_back({"again", root, desk::Level::full});
    EXPECT_EQ(file(root / "b.txt")->folder, "again");
    EXPECT_EQ(folder(root)->level, desk::Level::full);
}

// Grants compare letter case exactly, while blocked folders do not, so a doubtful match leans
// towards refusal in both. The test needs a file system that keeps SHARE and share apart.
TEST_F(PathCheck, GrantsCoverOnlyTheirOwnLetterCase) {
    dir.write("SHARE/x.txt");
    EXPECT_EQ(file(dir.path() / "SHARE/x.txt").error(), Denied::not_shared());
}

TEST_F(PathCheck, LinkInsideTheGrantIsJudgedByWhereItPoints) {
    dir.write("share/inner/real.txt", "x");
    // The link lies in the outer grant, its target in the inner one. The result must carry the
    // real path and the inner grant, or the link would lend its target the outer, wider level.
    fs::create_symlink(inner / "real.txt", root / "alias.txt");
    auto checked = file(root / "alias.txt").value();
    EXPECT_EQ(checked.path, inner / "real.txt");
    EXPECT_EQ(checked.folder, "inner");
}

TEST_F(PathCheck, FileTypesAndKinds) {
    dir.write("share/Report.PDF");
    dir.write("share/README");
    dir.write("share/.profile");
    // Only the last extension counts, so this is a bak file, not a txt one.
    dir.write("share/notes.txt.bak");
    // The name passes the type rule, so the refusal must come from it being a folder.
    dir.mkdir("share/folder.txt");
    const char* allowed = "The assistant can only read and save these file types: pdf, txt.";
    EXPECT_TRUE(file(root / "Report.PDF").has_value());
    EXPECT_EQ(file(root / "README").error().message(), allowed);
    EXPECT_EQ(file(root / ".profile").error().message(), allowed);
    EXPECT_EQ(file(root / "notes.txt.bak").error().message(), allowed);
    EXPECT_EQ(file(root / "folder.txt").error(), Denied::not_file());
    EXPECT_EQ(folder(root / "Report.PDF").error(), Denied::not_folder());
    EXPECT_TRUE(folder(root / "folder.txt").has_value());

    // An empty entry stands for files without an extension, and a name like .profile counts as
    // having none.
    policy.extensions.push_back("");
    EXPECT_TRUE(file(root / "README").has_value());
    EXPECT_TRUE(file(root / ".profile").has_value());
}

TEST_F(PathCheck, SizeLimitAtTheBoundary) {
    // The limit is 40 times 1,048,576 bytes and a file of just that size passes. One byte more is
    // refused, and its size is rounded up to 41 so that the message makes sense.
    auto exact = sparse(dir, "share/exact.pdf", 41'943'040);
    auto over = sparse(dir, "share/over.pdf", 41'943'041);
    EXPECT_TRUE(file(exact).has_value());
    EXPECT_EQ(file(over).error(), Denied::too_big(41, 40));
    EXPECT_EQ(file(over).error().message(), "That file is 41 MB; the limit is 40 MB.");
}
