#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/plan.hpp"
#include "tc_agent/paths/paths.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using paths::Denied;

namespace {

const char* secret =
    "That looks like a file of passwords or keys. It is never opened or changed, and never leaves this computer.";
const char* whole_computer = "Commands run in one project folder, not the whole computer. Pick or make a folder first.";
const char* bad_command = "That command can't be run.";

class Plans : public tc_test::DeskFolder {
protected:
    Plans() : DeskFolder("people/me") {}

    std::string refusal(const Call& call) const {
        auto plan = desk.plan(call);
        return plan ? "(planned: " + plan->title + ")" : plan.error().message();
    }

    void open_whole_computer() {
        desk.rules.whole = Level::full;
        desk.limits.whole = true;
    }
};

}  // namespace

TEST_F(Plans, EachToolHasItsTitleKindAndPlace) {
    dir.write("people/me/Work/a.txt", "one\n");
    dir.mkdir("people/me/Work/proj");
    struct Case {
        Call call;
        std::string title;
        Kind kind;
        fs::path path;
        fs::path place;
    };
    std::string w = work.string();
    Case cases[] = {
        {call::List{w}, "Look in Work", Kind::look, work, work},
        {call::Find{w, "a", ""}, "Search Work", Kind::look, work, work},
        {call::Read{w + "/a.txt", 0}, "Read a.txt", Kind::look, work / "a.txt", work / "a.txt"},
        {call::Write{w + "/b.txt", "two\n", false}, "Make b.txt", Kind::change, work / "b.txt", work},
        {call::Write{"~/Work/new/deeper/c.txt", "x", false}, "Make c.txt", Kind::change, work / "new/deeper/c.txt",
         work / "new/deeper"},
        {call::Edit{w + "/a.txt", "one", "uno"}, "Change a.txt", Kind::change, work / "a.txt", work},
        {call::Folder{w + "/New/Inner"}, "Make the folder Inner", Kind::change, work / "New/Inner", work / "New"},
        {call::Copy{w + "/a.txt", w + "/proj"}, "Copy a.txt", Kind::change, work / "a.txt", work / "proj"},
        {call::Move{w + "/a.txt", w + "/proj"}, "Move a.txt", Kind::change, work / "a.txt", work},
        {call::Delete{w + "/a.txt"}, "Move a.txt to the Trash", Kind::delete_, work / "a.txt", work},
        {call::Run{w + "/proj", "ls", 0}, "Run a command in proj", Kind::run, work / "proj", work / "proj"},
        {call::List{" everywhere "}, "Look at what is open", Kind::look, work, work},
        {call::Find{"/", "", "needle"}, "Search everything that is open", Kind::look, work, work},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto plan = desk.plan(c.call);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->title, c.title);
        EXPECT_EQ(plan->kind, c.kind);
        EXPECT_EQ(plan->path, c.path);
        EXPECT_EQ(plan->place, c.place);
        EXPECT_EQ(plan->root, work);
        EXPECT_TRUE(plan->may_remember);
    }
}

TEST_F(Plans, RefusalsOfTheTools) {
    auto key = dir.write("people/me/Work/notes.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----\n");
    dir.write("people/me/Work/a.txt", "hello\n");
    dir.write("people/me/Work/stuff/deep/id_ed25519", "x");
    dir.mkdir("people/me/Work/sub");
    std::string w = work.string();
    struct Case {
        Call call;
        std::string refusal;
    };
    Case cases[] = {
        {call::List{w + "/a.txt"}, Denied::not_folder().message()},
        {call::Find{w, " ", "\t"}, "Say what to look for."},
        {call::Find{"everywhere", "", ""}, "Say what to look for."},
        {call::Read{w, 0}, Denied::not_file().message()},
        {call::Read{w + "/missing.txt", 0}, Denied::not_found().message()},
        {call::Folder{w + "/sub"}, Denied::name_taken().message()},
        {call::Folder{w + "/a.txt/inner"}, Denied::not_folder().message()},
        {call::Move{w, w + "/sub"}, "That is the folder you opened to MIRA. Move something inside it instead."},
        {call::Delete{w}, "That is the folder you opened to MIRA. It can't be deleted from here."},
        {call::Delete{w + "/stuff"}, "That folder holds a file of passwords or keys, so it stays."},
        {call::Copy{w + "/sub", w + "/sub/inner"}, "A folder can't go inside itself."},
        {call::Move{w + "/sub", w + "/sub"}, "A folder can't go inside itself."},
        {call::Copy{key.string(), w + "/copy.txt"}, secret},
        {call::Run{w + "/a.txt", "ls", 0}, Denied::not_folder().message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal(c.call), c.refusal);
    }

    desk.rules.folders = {};
    EXPECT_EQ(refusal(call::List{"everywhere"}), Denied::not_shared().message());
}

TEST_F(Plans, WriteSizeLimitAndNewNameOrReplace) {
    auto path = (work / "big.txt").string();
    auto largest = desk.plan(call::Write{path, std::string(2'097'152, 'a'), false});
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->detail.size(), 20'000 + std::string("\n\u2026 and 2077152 more characters").size());
    auto over = desk.plan(call::Write{path, std::string(2'097'153, 'a'), false});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), Denied::too_big(3, 2));

    dir.write("people/me/Work/report.txt", "old line\n");
    auto fresh = desk.plan(call::Write{(work / "report.txt").string(), "new line\n", false});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->title, "Make report (2).txt");
    EXPECT_EQ(fresh->path, work / "report (2).txt");
    EXPECT_EQ(fresh->detail, "new line\n");
    EXPECT_FALSE(fresh->sha);

    auto replace = desk.plan(call::Write{(work / "report.txt").string(), "new line\n", true});
    ASSERT_TRUE(replace);
    EXPECT_EQ(replace->title, "Change report.txt");
    EXPECT_EQ(replace->path, work / "report.txt");
    EXPECT_EQ(replace->detail, "@@ -1 +1 @@\n-old line\n+new line\n");
    EXPECT_EQ(replace->sha, sha("old line\n"));

    // With replace, a file that is not there yet is made like any new one.
    auto absent = desk.plan(call::Write{(work / "other.txt").string(), "x", true});
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->title, "Make other.txt");
}

TEST_F(Plans, EditRefusals) {
    auto file = dir.write("people/me/Work/a.txt", "one two one\n").string();
    dir.write("people/me/Work/bin.dat", std::string("a\0b", 3));
    dir.write("people/me/Work/latin1.txt", "caf\xE9\n");
    dir.write("people/me/Work/repo/.GiT/config", "[core]\n");
    dir.write("people/me/Work/repo/.git/HEAD", "ref\n");
    dir.write("people/me/Work/repo/.gitignore", "build\n");
    fs::create_symlink(file, work / "link.txt");
    std::string w = work.string();
    const char* git = "Git's own files aren't edited directly. Run a git command instead.";
    const char* plain = "Only plain text files can be edited here. Make a new file instead.";
    struct Case {
        Call call;
        std::string refusal;
    };
    Case cases[] = {
        {call::Edit{file, "one", "1"}, "Those words are in the file 2 times. Give more of the text around them."},
        {call::Edit{file, "two", "two"}, "That changes nothing."},
        {call::Write{file, "one two one\n", true}, "That changes nothing."},
        {call::Edit{file, "", "x"}, "Say which words to change."},
        {call::Edit{file, "three", "3"}, "Those words aren't in the file. Read it again."},
        {call::Edit{file, "One", "1"}, "Those words aren't in the file. Read it again."},
        {call::Edit{w + "/repo/.GiT/config", "core", "x"}, git},
        {call::Edit{w + "/repo/.git/HEAD", "ref", "x"}, git},
        {call::Edit{w + "/bin.dat", "a", "c"}, plain},
        {call::Edit{w + "/latin1.txt", "caf", "x"}, plain},
        {call::Edit{w + "/link.txt", "two", "2"}, "That is a link to somewhere else. Use the real file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal(c.call), c.refusal);
    }
    EXPECT_TRUE(desk.plan(call::Edit{w + "/repo/.gitignore", "build", "out"}));
    // Overlapping occurrences count once: "aaa" holds "aa" one time.
    dir.write("people/me/Work/aaa.txt", "aaa");
    auto plan = desk.plan(call::Edit{w + "/aaa.txt", "aa", "b"});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->detail, "@@ -1 +1 @@\n-aaa\n\\ No newline at end of file\n+ba\n\\ No newline at end of file\n");
}

TEST_F(Plans, EditOfALargeFileAndOfAFileTooLarge) {
    std::string text(2'097'151, 'x');
    text += '\n';
    auto file = dir.write("people/me/Work/large.txt", text).string();
    auto largest = desk.plan(call::Edit{file, "xx\n", "y\n"});
    ASSERT_TRUE(largest) << largest.error().message();
    dir.write("people/me/Work/large.txt", text + "z");
    EXPECT_EQ(desk.plan(call::Edit{file, "z", "y"}).error(), Denied::too_big(3, 2));
}

TEST(Clip, CutsWithinTheLimitAtACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string expect;
    };
    std::string a20000(20'000, 'a');
    Case cases[] = {
        {a20000, 20'000, a20000},
        {a20000 + "b", 20'000, a20000 + "\n\u2026 and 1 more characters"},
        // "é" is two bytes; a cut between them moves back before it.
        {std::string(19'999, 'a') + "\u00e9z", 20'000, std::string(19'999, 'a') + "\n\u2026 and 2 more characters"},
        {"\u20ac\u20ac", 4, "\u20ac\n\u2026 and 1 more characters"},
        {"\u20ac", 2, "\n\u2026 and 1 more characters"},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clip(c.text, c.n), c.expect) << c.text.size();
}

TEST(Pieces, BreaksOnlyLinesLongerThan240Bytes) {
    std::string line239 = std::string(239, 'a') + "\n";  // 240 bytes with its line feed
    EXPECT_EQ(pieces(line239), line239);
    std::string semis = std::string(238, ';') + "\r\n";
    EXPECT_EQ(pieces(semis), semis);

    // 1,000 characters and no break characters: a break after every 160th.
    std::string expect;
    for (int i = 0; i < 6; ++i) expect += std::string(160, 'x') + " \u21a9\n";
    expect += std::string(40, 'x') + "\n";
    EXPECT_EQ(pieces(std::string(1000, 'x') + "\n"), expect);

    // Multi-byte characters count as one each.
    std::string euros;
    for (int i = 0; i < 200; ++i) euros += "\u20ac";
    std::string broken;
    for (int i = 0; i < 160; ++i) broken += "\u20ac";
    broken += " \u21a9\n";
    for (int i = 0; i < 40; ++i) broken += "\u20ac";
    EXPECT_EQ(pieces(euros), broken);

    // After code marks at once, after a space once 61 characters have passed; never right
    // before the line's end.
    std::string code = "a{b;c}" + std::string(59, 'd') + " e" + std::string(200, 'f') + ";\n";
    std::string broken_code = "a{ \u21a9\nb; \u21a9\nc} \u21a9\n" + std::string(59, 'd') + " e" +
                              std::string(99, 'f') + " \u21a9\n" + std::string(101, 'f') + ";\n";
    EXPECT_EQ(pieces(code), broken_code);
    std::string spaces = std::string(59, 'd') + "  " + std::string(200, 'g');
    EXPECT_EQ(pieces(spaces),
              std::string(59, 'd') + "   \u21a9\n" + std::string(160, 'g') + " \u21a9\n" + std::string(40, 'g'));
}

TEST(LineDiff, HunksAndLongLines) {
    std::string old_text;
    for (int i = 1; i <= 20; ++i) old_text += "line " + std::to_string(i) + "\n";
    auto replace_line = [&](std::string text, int n) {
        auto from = text.find("line " + std::to_string(n) + "\n");
        return text.replace(from, 4, "LINE");
    };
    auto apart = line_diff(old_text, replace_line(replace_line(old_text, 1), 10));
    EXPECT_EQ(apart,
              "@@ -1,3 +1,3 @@\n-line 1\n+LINE 1\n line 2\n line 3\n"
              "@@ -8,5 +8,5 @@\n line 8\n line 9\n-line 10\n+LINE 10\n line 11\n line 12\n");
    auto near = line_diff(old_text, replace_line(replace_line(old_text, 1), 5));
    EXPECT_EQ(near.find("\n@@"), std::string::npos) << near;
    EXPECT_TRUE(near.starts_with("@@ -1,7 +1,7 @@\n"));

    // One long line changed at its end: only its last piece differs.
    std::string long_line = std::string(400, 'q') + "\n";
    auto changed = line_diff(long_line, std::string(399, 'q') + "r\n");
    EXPECT_EQ(changed, "@@ -1,3 +1,3 @@\n " + std::string(160, 'q') + " \u21a9\n " + std::string(160, 'q') +
                           " \u21a9\n-" + std::string(80, 'q') + "\n+" + std::string(79, 'q') + "r\n");
    // A CRLF line of 240 bytes before its ending is not long; the texts are used as they are.
    std::string crlf = std::string(240, 's') + "\r\n";
    EXPECT_EQ(line_diff(crlf, crlf + "t\r\n"), "@@ -1 +1,2 @@\n " + crlf + "+t\r\n");
}

TEST(Sha, LowerCaseHex) {
    EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Plans, RunRefusesTheWholeComputerAndBadCommands) {
    auto project = dir.mkdir("people/me/Work/proj").string();
    desk.rules.folders = {{dir.path(), Level::full}, {work, Level::full}};
    struct Case {
        Call call;
        std::string refusal;  // empty: planned
    };
    Case cases[] = {
        {call::Run{project, std::string(8'000, 'a'), 0}, ""},
        {call::Run{project, std::string(8'001, 'a'), 0}, bad_command},
        {call::Run{project, std::string(7'999, ' ') + "ab", 0}, bad_command},
        {call::Run{project, " \t\n", 0}, bad_command},
        {call::Run{project, std::string("ls\0-l", 5), 0}, bad_command},
        {call::Run{"~", "ls", 0}, whole_computer},
        {call::Run{(dir.path() / "people").string(), "ls", 0}, whole_computer},  // holds the home folder
        {call::Run{dir.str(), "ls", 0}, whole_computer},
    };
    for (const auto& c : cases) {
        auto plan = desk.plan(c.call);
        EXPECT_EQ(plan ? "" : plan.error().message(), c.refusal) << std::get<call::Run>(c.call).folder;
    }
    auto plan = desk.plan(call::Run{project, " make  ", 0});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->detail, " make  ");
}

TEST_F(Plans, MayRememberFollowsRootsAndTheWholeComputer) {
    auto other = dir.mkdir("people/me/Other");
    dir.write("people/me/Work/a.txt", "a");
    dir.mkdir("people/me/Work/sub");
    desk.rules.folders = {{work, Level::full}, {other, Level::full}};
    std::string w = work.string();
    struct Case {
        Call call;
        bool may_remember;
        fs::path place;
    };
    Case cases[] = {
        {call::Move{w + "/a.txt", other.string()}, false, other},  // into another root
        {call::Move{w + "/a.txt", w + "/sub"}, true, work},        // down within the root
        {call::Copy{w + "/a.txt", other.string()}, true, other},
    };
    for (const auto& c : cases) {
        auto plan = desk.plan(c.call);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->may_remember, c.may_remember) << plan->title << " to " << plan->to->string();
        EXPECT_EQ(plan->place, c.place);
    }
    dir.write("people/me/Work/sub/b.txt", "b");
    auto up = desk.plan(call::Move{w + "/sub/b.txt", w});
    ASSERT_TRUE(up);
    EXPECT_EQ(up->place, work);  // the destination's folder holds the source's
    EXPECT_TRUE(up->may_remember);
    EXPECT_EQ(up->detail, "From " + w + "/sub/b.txt\nTo " + w + "/b.txt");
    EXPECT_EQ(up->to, work / "b.txt");

    // A copy straight into the home folder, open as a whole-computer root.
    open_whole_computer();
    auto into_home = desk.plan(call::Copy{w + "/a.txt", "~"});
    ASSERT_TRUE(into_home) << into_home.error().message();
    EXPECT_EQ(into_home->place, home);
    EXPECT_EQ(into_home->root, home);
    EXPECT_FALSE(into_home->may_remember);
    auto list_home = desk.plan(call::List{"~"});
    ASSERT_TRUE(list_home);
    EXPECT_FALSE(list_home->may_remember);
}

TEST_F(Plans, EverywhereTakesTheFirstOpenRoot) {
    auto second = dir.mkdir("second");
    desk.rules.folders = {{dir.path() / "gone", Level::full}, {second, Level::look}, {work, Level::full}};
    auto plan = desk.plan(call::List{""});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->path, second);
    EXPECT_EQ(plan->root, second);
    EXPECT_EQ(plan->place, second);
}

TEST_F(Plans, WholeFileReadsOnlyRegularFilesThroughOneDescriptor) {
    auto file = dir.write("people/me/Work/a.txt", "abc");
    EXPECT_EQ(Desk::whole_file(file, 3).value(), "abc");
    EXPECT_EQ(Desk::whole_file(file, 2).error(), Denied::too_big_bytes(3, 2));
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(Desk::whole_file(work / "pipe", 100).error(), Denied::not_file());  // and it does not hang
    fs::create_symlink(file, work / "link");
    EXPECT_EQ(Desk::whole_file(work / "link", 100).error(), Denied::not_shared());
    EXPECT_EQ(Desk::whole_file(work, 100).error(), Denied::not_file());
    EXPECT_EQ(Desk::whole_file(work / "none", 100).error().message(), "No such file or directory (os error 2)");
    auto key = dir.write("people/me/Work/k.txt", "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n");
    EXPECT_EQ(Desk::whole_file(key, 1000).error().message(), secret);
}

TEST(PlanEquality, EveryFieldCounts) {
    Plan base;
    base.kind = Kind::change;
    base.title = "Change a";
    base.path = "/w/a";
    base.detail = "d";
    base.root = "/w";
    base.place = "/w";
    base.sha = std::string(64, '0');
    base.may_remember = true;

    Plan same = base;
    same.path = "/w//a";  // the same components
    EXPECT_TRUE(same == base);

    std::function<void(Plan&)> changes[] = {
        [](Plan& p) { p.kind = Kind::delete_; },        [](Plan& p) { p.title = "Change b"; },
        [](Plan& p) { p.path = "/w/A"; },               [](Plan& p) { p.to = fs::path("/w/b"); },
        [](Plan& p) { p.detail = "e"; },                [](Plan& p) { p.root = "/v"; },
        [](Plan& p) { p.place = "/w/x"; },              [](Plan& p) { p.sha.reset(); },
        [](Plan& p) { p.sha = std::string(64, '1'); },  [](Plan& p) { p.may_remember = false; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        Plan other = base;
        changes[i](other);
        EXPECT_FALSE(other == base) << i;
    }
}

TEST_F(Plans, ACopyChecksTheWholeFileUpTo500MiB) {
    auto sparse = [&](const char* name, std::uintmax_t size) {
        auto path = dir.write(std::string("people/me/Work/") + name);
        fs::resize_file(path, size);
        return path.string();
    };
    auto fits = sparse("fits.bin", 30 * 1'048'576);
    EXPECT_TRUE(desk.plan(call::Copy{fits, (work / "copy.bin").string()}));
    auto over = sparse("over.bin", 524'288'001);
    EXPECT_EQ(desk.plan(call::Copy{over, (work / "copy.bin").string()}).error(), Denied::too_big(501, 500));
    // A move does not read the file.
    EXPECT_TRUE(desk.plan(call::Move{over, (work / "moved.bin").string()}));
}
