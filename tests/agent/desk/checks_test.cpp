/*
 * Pins the decisions on which paths may be reached and at what level. Desk combines the person's
 * rules with the owner's limits: cover judges a resolved path, need adds the level an action
 * requires, and existing starts from typed text and resolves links first. Free functions serve the
 * steps around that: given reads the text, landing and free_name work out a destination, still
 * checks it again, and holds_shut and holds_secret look below a folder. Tests change the fixture's
 * desk and HOME as they go, so the statements within a test depend on their order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/paths/paths.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using paths::Denied;

namespace {

// These texts are compared word for word with the error messages, so a change of wording must be
// made in both places.
const char* access_off = "The owner hasn't turned on computer access for you.";
const char* not_opened = "That isn't in a folder you opened to MIRA.";
const char* secret =
    "That looks like a file of passwords or keys. It is never opened or changed, and never leaves this computer.";
const char* set_lower = "Part of that folder is set lower, so it can't be moved or deleted as a whole.";

// A home folder two levels down in a private temporary folder, with HOME pointed at it.
class DeskChecks : public ::testing::Test {
protected:
    DeskChecks() : home(dir.mkdir("people/me")), env("HOME", home.c_str()) {
        // Begins with the highest level and both switches off, so a refusal in a test comes from
        // the rules unless the test changes the limits itself.
        desk.limits = {Level::full, false, false};
    }

    // Success becomes the empty string, so comparing with a refusal text also fails when the path
    // was wrongly let through.
    std::string error_of(const Result<Covered>& result) { return result ? "" : result.error().message(); }

    // The order of these members matters: they are built as declared, home needs dir, and env
    // needs home. Destruction runs backwards, so the folder goes last.
    tc_test::TempDir dir;
    fs::path home;
    tc_test::ScopedEnv env;
    Desk desk;
};

// Takes apart a chain of folders "d/d/d/..." too deep for any path, one level at a time.
void remove_chain(int top) {
    // Each pass moves the second level out to "t", which leaves "d" empty and removable, and then
    // names it "d" again. The loop ends when "d" has no "d" inside; that last level may still hold
    // .pgpass, which must go first because only an empty folder can be removed. No path here is
    // longer than a few letters, whatever the depth.
    while (::renameat(top, "d/d", top, "t") == 0) {
        ::unlinkat(top, "d", AT_REMOVEDIR);
        ::renameat(top, "t", top, "d");
    }
    ::unlinkat(top, "d/.pgpass", 0);
    ::unlinkat(top, "d", AT_REMOVEDIR);
}

}  // namespace

TEST_F(DeskChecks, CoverRefusesInItsOrder) {
    auto work = dir.mkdir("people/me/Work");
    dir.mkdir("people/me/Work/Blocked");
    desk.rules.folders = {{work, Level::full}};
    // Spelled unlike the folder on disk, to show that a refusal still applies in other letter
    // case.
    desk.rules.never = {work / "BLOCKED"};

    desk.limits.level.reset();
    EXPECT_EQ(error_of(desk.cover(work / "a.txt")), access_off);
    EXPECT_EQ(error_of(desk.cover("/etc/passwd")), access_off);  // even before system folders

    desk.limits.level = Level::full;
    // The path is not granted either, so this also shows that the system check comes before the
    // answer that a folder wasn't opened.
    EXPECT_EQ(desk.cover("/etc/passwd").error(), Denied::system_folder());
    EXPECT_EQ(desk.cover(home / ".ssh/config").error(), Denied::system_folder());
    EXPECT_EQ(desk.cover(work / "Blocked/x").error(), Denied::blocked());  // case ignored for refusals
    EXPECT_EQ(error_of(desk.cover(home / "Elsewhere")), not_opened);
    EXPECT_EQ(error_of(desk.cover(home / "work/x")), not_opened);  // grants compare exactly
    EXPECT_EQ(error_of(desk.cover(work / "keys/id_rsa")), secret);
    // Each part of the path below the granted root counts, not just the last: notes.txt is
    // harmless by name, but the .env above it shuts it.
    EXPECT_EQ(error_of(desk.cover(work / ".env/notes.txt")), secret);
    EXPECT_EQ(desk.cover(work / "notes.txt")->root, work);

    // A granted root whose own name looks like a key file is not refused on that account.
    auto named = dir.mkdir("shared/id_rsa");
    desk.rules.folders = {{named, Level::look}};
    EXPECT_EQ(desk.cover(named / "x.txt")->root, named);
}

TEST_F(DeskChecks, DeepestGrantWinsEarlierOnATieAndTheOwnerCaps) {
    auto work = dir.mkdir("people/me/Work");
    // For work/a.txt all three grants match. The two on Work are deeper than home, and the first
    // of them, Look, wins although the later one allows more. For Other/b.txt only home matches,
    // and its Full is cut to the owner's Change.
    desk.rules.folders = {{home, Level::full}, {work, Level::look}, {work, Level::full}};
    desk.limits.level = Level::change;
    auto in_work = desk.cover(work / "a.txt").value();
    EXPECT_EQ(in_work.root, work);
    EXPECT_EQ(in_work.level, Level::look);
    auto elsewhere = desk.cover(home / "Other/b.txt").value();
    EXPECT_EQ(elsewhere.root, home);
    EXPECT_EQ(elsewhere.level, Level::change);
}

// On a drive that ignores letter case, `Work/ARCHIVE` is the folder granted as `Work/Archive`:
// a grant opens a path only by its exact letters, but its lower level reaches the same folder
// in other letters. Where both folders can be looked at, their identity decides; where the
// path does not exist (yet), letter case is ignored.
TEST_F(DeskChecks, AGrantsLevelHoldsForItsFolderInOtherLetterCase) {
    auto work = dir.mkdir("people/me/Work");
    auto archive = dir.mkdir("people/me/Work/Archive");
    // Needs a file system that tells letter case apart, as otherwise this and the next folder
    // would be one.
    auto separate = dir.mkdir("people/me/Work/OTHER");  // a folder of its own beside "other"
    dir.mkdir("people/me/Work/other");
    struct Case {
        std::vector<FolderGrant> grants;
        std::optional<Level> whole;
        fs::path path;
        Level expect;
    };
    // Other letters can lower a level but never raise it. With Work at Look and Archive at Full,
    // "Archive/x" gets Full, but "ARCHIVE/new.txt" stays at Look. "OTHER/x" keeps Full because
    // that folder exists and is not the same as "other", while "Other", which doesn't exist, is
    // matched without regard to case and drops to Look. The last two rows show the same lowering
    // when the whole computer is open.
    const Case cases[] = {
        {{{work, Level::full}, {archive, Level::look}}, {}, work / "Archive/x", Level::look},
        {{{work, Level::full}, {archive, Level::look}}, {}, work / "ARCHIVE/new.txt", Level::look},
        {{{work, Level::full}, {archive, Level::look}}, {}, work / "archive/deeper/new.txt", Level::look},
        {{{work, Level::full}, {work / "other", Level::look}}, {}, separate / "x", Level::full},
        {{{work, Level::full}, {work / "other", Level::look}}, {}, work / "Other/new.txt", Level::look},
        {{{work, Level::look}, {archive, Level::full}}, {}, archive / "x", Level::full},
        {{{work, Level::look}, {archive, Level::full}}, {}, work / "ARCHIVE/new.txt", Level::look},
        {{{archive, Level::full}, {work, Level::look}}, {}, work / "b/x", Level::look},
        {{{archive, Level::change}, {archive, Level::look}}, {}, archive / "x", Level::change},
        {{{archive, Level::look}}, Level::full, work / "ARCHIVE/new.txt", Level::look},
        {{{archive, Level::look}}, Level::full, work / "Other/x", Level::full},
    };
    // The owner's side is on for all rows, so whether the whole computer is open depends on the
    // row's own value, where {} means no.
    desk.limits.whole = true;
    for (const auto& c : cases) {
        desk.rules.folders = c.grants;
        desk.rules.whole = c.whole;
        auto covered = desk.cover(c.path);
        ASSERT_TRUE(covered) << c.path << ": " << covered.error().message();
        EXPECT_EQ(covered->level, c.expect) << c.path;
    }
}

TEST_F(DeskChecks, GrantThatCannotBeResolvedIsPassedOver) {
    auto work = dir.mkdir("people/me/Work");
    // "Gone" is never created. A grant on a missing folder must not stop the ones after it, nor
    // show up among the open roots.
    desk.rules.folders = {{home / "Gone", Level::full}, {work, Level::look}};
    EXPECT_EQ(desk.cover(work / "x")->level, Level::look);
    EXPECT_EQ(desk.open_roots(), std::vector<fs::path>{work});
}

TEST_F(DeskChecks, WholeComputerNeedsBothThePersonAndTheOwner) {
    auto docs = home / "Documents/x.txt";
    EXPECT_EQ(error_of(desk.cover(docs)), not_opened);
    desk.rules.whole = Level::change;
    // The person's choice alone changes nothing; only with the owner's switch as well does the
    // same path open.
    EXPECT_EQ(error_of(desk.cover(docs)), not_opened);
    desk.limits.whole = true;
    auto covered = desk.cover(docs).value();
    // The covering root is the home, not "/": the whole computer is a list of roots, and the
    // answer names the one that holds the path.
    EXPECT_EQ(covered.root, home);
    EXPECT_EQ(covered.level, Level::change);

    auto roots = whole_roots();
    ASSERT_GE(roots.size(), 2u);
    EXPECT_EQ(roots[0], home);
    EXPECT_EQ(roots[1], "/Users/Shared");
    // A grant still wins over the whole computer.
    auto work = dir.mkdir("people/me/Work");
    desk.rules.folders = {{work, Level::look}};
    EXPECT_EQ(desk.cover(work / "a")->level, Level::look);
    auto open = desk.open_roots();
    // Guards the indexing below. Grants come first and the roots of the whole computer after them,
    // and more may follow, so only the first two are fixed.
    ASSERT_GE(open.size(), 2u);
    EXPECT_EQ(open[0], work);
    EXPECT_EQ(open[1], home);
}

TEST_F(DeskChecks, OpenRootsKeepOnlyWhatCanBeLookedAt) {
    auto work = dir.mkdir("people/me/Work");
    auto hidden = dir.mkdir("people/me/.hidden");
    auto blocked = dir.mkdir("people/me/Blocked");
    desk.rules.folders = {{work, Level::look}, {hidden, Level::full}, {blocked, Level::full}, {work, Level::full}};
    desk.rules.never = {blocked};
    // Work appears twice because it was granted twice: the list keeps the order and the duplicates
    // of the grants, and drops .hidden and the blocked folder even though both are set to Full.
    EXPECT_EQ(desk.open_roots(), (std::vector<fs::path>{work, work}));
    desk.limits.level.reset();
    EXPECT_TRUE(desk.open_roots().empty());
}

TEST_F(DeskChecks, NeedNamesTheFolderAndBothLevels) {
    auto work = dir.mkdir("people/me/Work");
    desk.rules.folders = {{work, Level::look}};
    EXPECT_EQ(desk.need(work / "a.txt", Level::look).value(), work);
    // Levels rise from Look through Change to Full. A lower grant is refused with a message that
    // names the folder by its last part, the level it has and the level needed.
    EXPECT_EQ(desk.need(work / "a.txt", Level::change).error().message(),
              "Work is set to Look only for that folder. This needs Look and change.");
    desk.rules.folders = {{work, Level::change}};
    EXPECT_EQ(desk.need(work / "a.txt", Level::full).error().message(),
              "Work is set to Look and change for that folder. This needs Full access.");
}

TEST_F(DeskChecks, ExistingRefusesLinksWhenChanging) {
    auto work = dir.mkdir("people/me/Work");
    auto real = dir.write("people/me/Work/real.txt", "x");
    fs::create_symlink(real, work / "alias.txt");
    fs::create_symlink(dir.write("outside.txt"), work / "out.txt");
    desk.rules.folders = {{work, Level::full}};

    // A change must not reach a file through another name, so a link is refused even though its
    // target lies in the same granted folder. Looking follows the link and returns the real path.
    EXPECT_EQ(desk.existing((work / "alias.txt").native(), Level::change).error().message(),
              "That is a link to somewhere else. Use the real file.");
    auto looked = desk.existing((work / "alias.txt").native(), Level::look).value();
    EXPECT_EQ(looked.path, real);
    EXPECT_EQ(looked.root, work);
    // cover expects a path whose links are already resolved. Resolved, this one points to
    // outside.txt, beyond the grant, so a link placed in an open folder doesn't widen it.
    EXPECT_EQ(error_of(desk.cover(paths::canonical(work / "out.txt").value())), not_opened);
    EXPECT_EQ(desk.existing((work / "missing.txt").native(), Level::look).error(), Denied::not_found());
    // Blanks around the typed text are dropped and "~" is expanded before the file is looked up.
    EXPECT_EQ(desk.existing("  ~/Work/real.txt ", Level::full)->path, real);
}

TEST(DeskGiven, TildeFormsAndRefusals) {
    tc_test::ScopedEnv home("HOME", "/home/me");
    struct Case {
        const char* text;
        Result<fs::path> expect;
    };
    // Only "~" alone or followed by a separator means the home, so "~user/x" counts as not
    // absolute. A "." part is kept as typed, but ".." is refused wherever it stands, even where
    // "~/a/../b" would stay inside the home. Bad names are reported with the offending part only.
    const Case cases[] = {
        {"~/Documents", fs::path("/home/me/Documents")},
        {"~", fs::path("/home/me")},
        {"  ~  ", fs::path("/home/me")},
        {"~\\Documents", fs::path("/home/me/Documents")},
        {"/srv/data/./x", fs::path("/srv/data/./x")},
        {"~user/x", std::unexpected(Denied::not_absolute())},
        {"Documents/x", std::unexpected(Denied::not_absolute())},
        {"", std::unexpected(Denied::not_absolute())},
        {"/srv/../etc", std::unexpected(Denied::not_shared())},
        {"~/a/../b", std::unexpected(Denied::not_shared())},
        {"/srv/con.txt", std::unexpected(Denied::bad_name("con.txt"))},
        {"/srv/a?b", std::unexpected(Denied::bad_name("a?b"))},
    };
    for (const auto& c : cases) EXPECT_EQ(given(c.text), c.expect) << c.text;
    // The length of 8 keeps the NUL byte and the "b" after it; without it the string would end at
    // "/srv/a", a valid path.
    EXPECT_EQ(given(std::string("/srv/a\0b", 8)).error().kind(), Denied::Kind::BadName);
}

TEST(DeskWords, EverywhereShortLeafAbove) {
    // Blanks are trimmed first; after that only nothing, one slash or backslash, or the lower-case
    // word counts. "//" and "Everywhere" do not.
    for (const char* yes : {"", "  ", " / ", "\\", "everywhere", " everywhere\n"}) EXPECT_TRUE(everywhere(yes)) << yes;
    for (const char* no : {"Everywhere", "~", "/home", "//"}) EXPECT_FALSE(everywhere(no)) << no;

    tc_test::TempDir dir;
    auto home = dir.mkdir("people/me");
    tc_test::ScopedEnv env("HOME", home.c_str());
    EXPECT_EQ(short_(home), "~");
    EXPECT_EQ(short_(home / "Documents/file"), "~/Documents/file");
    EXPECT_EQ(short_("/tmp/x"), "/tmp/x");
    // "mel" begins with the letters of "me" but is another folder, so the home must be matched by
    // whole path parts, not by text.
    EXPECT_EQ(short_(dir.path() / "people/mel"), (dir.path() / "people/mel").native());
    // A byte that isn't valid UTF-8 becomes the replacement character U+FFFD, so the result can be
    // shown as text.
    EXPECT_EQ(short_(std::string("/tmp/\xff")), "/tmp/\xEF\xBF\xBD");

    EXPECT_EQ(leaf("/a/b.txt"), "b.txt");
    EXPECT_EQ(leaf("/a/b/"), "b");
    // The root has no last part and nothing above it, so both functions answer with "/" itself.
    EXPECT_EQ(leaf("/"), "/");
    EXPECT_EQ(above("/a/b.txt"), "/a");
    EXPECT_EQ(above("/a"), "/");
    EXPECT_EQ(above("/"), "/");
}

TEST(DeskPlaces, Landing) {
    tc_test::TempDir dir;
    auto real = dir.mkdir("real");
    fs::create_directory_symlink(real, dir.path() / "link");
    auto file = dir.write("real/file.txt");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

    // The part that exists is resolved and the missing rest is added unchanged, which tells where
    // something new would really end up.
    EXPECT_EQ(landing(dir.path() / "link/new/deeper").value(), real / "new/deeper");
    EXPECT_EQ(landing(dir.path() / "link/file.txt").value(), file);
    EXPECT_EQ(landing(dir.path() / "link").value(), real);
    // Nothing can be created below a plain file, so this is refused, unlike a missing name below a
    // folder.
    EXPECT_EQ(landing(file / "new").error(), Denied::not_folder());
    // A link to nowhere is an entry that exists but cannot be resolved, so it must not pass for a
    // free name.
    EXPECT_EQ(landing(dir.path() / "dangling/x").error(), Denied::not_found());
    EXPECT_EQ(landing("relative-that-is-not-there").error(), Denied::not_found());
    // Cut at the NUL byte this would name the existing folder; it must never reach the system.
    auto with_nul = fs::path(real.native() + std::string("\0/x", 3));
    EXPECT_EQ(landing(with_nul).error().kind(), Denied::Kind::BadName);
    EXPECT_EQ(free_name(with_nul).error().kind(), Denied::Kind::BadName);
    EXPECT_EQ(still(with_nul / "y").error().kind(), Denied::Kind::BadName);
}

TEST(DeskPlaces, FreeNameCountsUpToNameTaken) {
    tc_test::TempDir dir;
    struct Case {
        const char* existing;
        const char* expect;
    };
    // The number goes before the last ending only, giving "archive.tar (2).gz". A leading dot
    // doesn't start an ending, so ".bashrc" gets its number at the end.
    const Case cases[] = {
        {"report.pdf", "report (2).pdf"},
        {".bashrc", ".bashrc (2)"},
        {"archive.tar.gz", "archive.tar (2).gz"},
        {"notes", "notes (2)"},
    };
    for (const auto& c : cases) {
        dir.write(c.existing);
        EXPECT_EQ(free_name(dir.path() / c.existing).value(), dir.path() / c.expect) << c.existing;
    }
    EXPECT_EQ(free_name(dir.path() / "new.txt").value(), dir.path() / "new.txt");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    // The name is taken by the link itself; a test that followed it would find no target and
    // wrongly call the name free.
    EXPECT_EQ(free_name(dir.path() / "dangling").value(), dir.path() / "dangling (2)");

    // Fills 2 to 998, which leaves 999 as the last number tried. Once that is taken too, the
    // search ends with an error instead of going on.
    for (int i = 2; i <= 998; ++i) dir.write("report (" + std::to_string(i) + ").pdf");
    EXPECT_EQ(free_name(dir.path() / "report.pdf").value(), dir.path() / "report (999).pdf");
    dir.write("report (999).pdf");
    EXPECT_EQ(free_name(dir.path() / "report.pdf").error(), Denied::name_taken());
}

TEST(DeskPlaces, StillCatchesAFolderSwappedForALink) {
    tc_test::TempDir dir;
    auto folder = dir.mkdir("folder");
    // Only the folder must exist and be unchanged; the file to be created need not be there yet.
    EXPECT_TRUE(still(folder / "new.txt").has_value());
    fs::rename(folder, dir.path() / "moved");
    fs::create_directory_symlink(dir.path() / "moved", folder);
    // The link leads to the very same folder, yet the path is refused, because it no longer
    // resolves to itself as it did when it was approved.
    EXPECT_EQ(still(folder / "new.txt").error(), Denied::not_shared());
    EXPECT_EQ(still(dir.path() / "gone/new.txt").error(), Denied::not_found());
    EXPECT_EQ(still("/").error(), Denied::not_shared());
}

TEST_F(DeskChecks, HoldsShutWhenSomethingBelowIsSetLower) {
    auto work = dir.mkdir("people/me/Work");
    auto secret_folder = dir.mkdir("people/me/Work/Secret");
    desk.rules.folders = {{work, Level::full}, {secret_folder, Level::change}};
    // Full is needed for everything inside, but Secret allows only Change, so the whole of Work is
    // refused. The next check asks only for Change, which Secret meets.
    EXPECT_EQ(desk.holds_shut(work, Level::full).error().message(), set_lower);
    EXPECT_TRUE(desk.holds_shut(work, Level::change).has_value());
    EXPECT_TRUE(desk.holds_shut(secret_folder, Level::full).has_value());  // the folder itself does not count

    desk.rules.folders = {{work, Level::full}};
    desk.rules.never = {secret_folder, home / "gone"};
    // A blocked folder below refuses even the lowest level. The entry for "gone", which doesn't
    // exist, does no harm.
    EXPECT_EQ(desk.holds_shut(work, Level::look).error().message(), set_lower);
    EXPECT_TRUE(desk.holds_shut(secret_folder, Level::full).has_value());
}

TEST(DeskSecrets, HoldsSecretLooksDownButNotThroughLinksOrNodeModules) {
    tc_test::TempDir dir;
    auto top = dir.mkdir("top");
    dir.write("top/a/b/c/notes.txt");
    EXPECT_FALSE(holds_secret(top));
    dir.write("top/a/b/c/id_rsa");
    EXPECT_TRUE(holds_secret(top));

    auto other = dir.mkdir("other");
    dir.write("other/node_modules/pkg/.env");
    dir.write("elsewhere/id_ed25519");
    fs::create_directory_symlink(dir.path() / "elsewhere", other / "linked");
    // Both secrets are out of the walk's reach: one is inside node_modules, the other behind a
    // link, which is not followed.
    EXPECT_FALSE(holds_secret(other));
    EXPECT_TRUE(holds_secret(dir.path() / "elsewhere"));
    EXPECT_FALSE(holds_secret(dir.path() / "missing"));
    // The length of 11 keeps the closing NUL byte. Cut there, the path would name the folder that
    // was just found to hold a secret.
    EXPECT_FALSE(holds_secret(fs::path(dir.str() + std::string("/elsewhere\0", 11))));
    // A folder swapped for a link since it was resolved cannot be vouched for.
    EXPECT_TRUE(holds_secret(other / "linked"));
}

TEST(DeskSecrets, HoldsSecretWalksAVeryDeepTree) {
    tc_test::TempDir dir;
    // Deeper than PATH_MAX and than the descriptor limit; made with relative steps.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Goes down by descriptor, one step at a time, opening the next level before closing the last,
    // so at most two are open. A full path to the bottom would have 20,000 characters for the
    // steps alone.
    for (int i = 0; i < 10'000; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    // False can only be right if the whole chain was walked, so a walk that gave up and answered
    // true to be careful would fail here; the key placed at the bottom then catches one that gave
    // up with false.
    EXPECT_FALSE(holds_secret(dir.path()));
    int key = ::openat(fd, ".pgpass", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(key, 0);
    ::close(key);
    ::close(fd);
    EXPECT_TRUE(holds_secret(dir.path()));

    int top = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // Taken apart from the top by hand, as no single path can reach the bottom.
    remove_chain(top);
    ::close(top);
}
