/*
 * Runs desk calls against a real temporary home folder and checks both the JSON answer and what is
 * left on disk. Most tests go through answer or carry_out, which plan a call and hand that same
 * plan to desk.run; the first test does the two steps by hand so it can change the disk in
 * between. The fixture's desk is shared state that a test may alter before its calls, such as its
 * rules or its swap fault. Refusals are compared by their exact message or by the Denied value, so
 * a change of wording there has to be made here too.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/run.hpp"
#include "tc_agent/paths/paths.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;
using nlohmann::json;
using paths::Denied;

namespace {

// Compared as a whole with the message of a refused run, so it must stay equal to the desk's text
// to the last character.
const char* plan_changed = "That changed after you were asked, so nothing was done. Try it again.";

using tc_test::read_file;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits that stat puts in the same field, so a regular file
    // compares equal to a plain 0444 or 0600.
    return st.st_mode & 07777;
}

// Sorted because directory_iterator gives entries in no set order. Names starting with a dot are
// listed too, so a leftover temporary file makes an exact comparison fail.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A home folder with a project folder "Work" opened at full access, and the application's
// earlier-versions and scratch folders beside it.
class Runs : public tc_test::DeskFolder {
protected:
    Runs() : DeskFolder("people/me") {
        // Only the path is set here and the folder is not made, which lets a test check that a
        // refused change did not create it.
        desk.earlier = dir.path() / "data/earlier-versions";
        desk.scratch = dir.mkdir("data/scratch");
    }

    // A refusal while planning comes back in the same form as one from the run, so a test using
    // this cannot tell which of the two steps refused.
    Result<json> carry_out(const Call& call) const {
        auto plan = desk.plan(call);
        if (!plan) return std::unexpected(plan.error());
        return desk.run(call, *plan, cancel);
    }

    json answer(const Call& call) const {
        auto done = carry_out(call);
        // A failure is recorded without ending the test, and the caller then gets a null JSON
        // value. Tests that go on to convert a member need their own ASSERT to stop first.
        EXPECT_TRUE(done) << done.error().message();
        return done ? *done : json();
    }

    std::atomic<bool> cancel{false};
};

}  // namespace

TEST_F(Runs, AChangeOnDiskAfterPlanningIsRefusedAndNothingIsTouched) {
    std::string w = work.string();
    auto read = dir.write("people/me/Work/r.txt", "read me\n");
    auto edited = dir.write("people/me/Work/e.txt", "one\n");
    auto moved = dir.write("people/me/Work/m.txt", "move me\n");
    auto sub = dir.mkdir("people/me/Work/sub");
    struct Case {
        const char* what;
        Call call;
        // Plays the other program: it runs after the plan is made and before the plan is carried
        // out.
        std::function<void()> meanwhile;
        std::string refusal;
        std::function<bool()> untouched;
    };
    // The cases share one folder and run in this order, so what each leaves behind is still there
    // for the next and shows up in the final list of names.
    Case cases[] = {
        {"file moved away before a read, a link left in its place", call::Read{read.string(), 0},
         [&] {
             fs::rename(read, work / "r2.txt");
             fs::create_symlink(work / "r2.txt", read);
         },
         plan_changed, [&] { return read_file(work / "r2.txt") == "read me\n"; }},
        {"file changed before an edit", call::Edit{edited.string(), "one", "two"},
         [&] { dir.write("people/me/Work/e.txt", "one!\n"); }, plan_changed,
         [&] { return read_file(edited) == "one!\n"; }},
        {"name taken before a new file", call::Write{w + "/n.txt", "new\n", false},
         [&] { dir.write("people/me/Work/n.txt", "theirs\n"); }, plan_changed,
         [&] { return read_file(work / "n.txt") == "theirs\n" && !fs::exists(work / "n (2).txt"); }},
        {"destination taken before a move", call::Move{moved.string(), sub.string()},
         [&] { dir.write("people/me/Work/sub/m.txt", "theirs\n"); }, plan_changed,
         [&] { return read_file(moved) == "move me\n" && read_file(sub / "m.txt") == "theirs\n"; }},
        {"folder made before a folder", call::Folder{w + "/d"}, [&] { dir.write("people/me/Work/d/f", "f"); },
         Denied::name_taken().message(), [&] { return read_file(work / "d/f") == "f"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = desk.plan(c.call);
        ASSERT_TRUE(plan) << plan.error().message();
        c.meanwhile();
        auto done = desk.run(c.call, *plan, cancel);
        // Must end the test on an unexpected success, since reading the error of a successful
        // result is not allowed.
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), c.refusal);
        EXPECT_TRUE(c.untouched());
    }
    // This is the sum of the interfering steps alone: r.txt is now the link, r2.txt the file it
    // points to, and d and n.txt came from outside. Any extra name would be something a refused
    // call left behind.
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"d", "e.txt", "m.txt", "n.txt", "r.txt", "r2.txt", "sub"}));
    // The refused edit must stop before it keeps an earlier version, otherwise this folder would
    // exist.
    EXPECT_FALSE(fs::exists(desk.earlier));
}

TEST_F(Runs, ReadPagesTextByCharacters) {
    // 150,000 characters, every third one two bytes long, so pages cut between bytes if they
    // count bytes instead of characters.
    std::string text;
    // Each round adds three characters in four bytes, so the file has 150,000 characters but
    // 200,000 bytes.
    for (int i = 0; i < 50'000; ++i) text += "a\u00e9b";
    auto file = dir.write("people/me/Work/long.txt", text).string();
    struct Case {
        std::uint64_t from;
        std::size_t characters;
        json next;
    };
    // A full page is 60,000 characters. From 120,000 only 30,000 remain, so next is null; a start
    // at the end (150,000) or past it (200,000) gives an empty page and no error.
    Case cases[] = {{0, 60'000, 60'000}, {60'000, 60'000, 120'000}, {120'000, 30'000, nullptr},
                    {149'999, 1, nullptr}, {150'000, 0, nullptr},    {200'000, 0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto page = answer(call::Read{file, c.from});
        EXPECT_EQ(page["next"], c.next);
        EXPECT_EQ(page["from"], c.from);
        // Size and hash describe the whole file whichever page is asked for, so they are the same
        // in every case.
        EXPECT_EQ(page["bytes"], text.size());
        EXPECT_EQ(page["path"], file);
        EXPECT_EQ(page["sha256"], sha(text));
        auto got = page["text"].get<std::string>();
        std::size_t count = 0;
        for (unsigned char byte : got) count += (byte & 0xC0) != 0x80;
        EXPECT_EQ(count, c.characters);
        // 60,000 is a multiple of three, so this page must begin at the start of a repeated group.
        if (c.from == 60'000) {
            EXPECT_TRUE(got.starts_with("a\u00e9b"));
        }
    }
    // Members in the order of their keys.
    auto first = answer(call::Read{file, 149'999}).dump();
    // The dumped text is compared because equality of JSON objects would not show the order of
    // members. It is cut before the text member, and position 149,999 is the last character, so
    // next is null.
    EXPECT_EQ(first.substr(0, first.find("\"text\"")),
              "{\"bytes\":200000,\"from\":149999,\"next\":null,\"path\":\"" + file + "\",\"sha256\":\"" + sha(text) + "\",");
}

TEST_F(Runs, ReadOfMarksBrokenTextAndFilesThatAreNotText) {
    dir.write("people/me/Work/bom.txt", "\xEF\xBB\xBFhello");
    dir.write("people/me/Work/broken.txt", "caf\xE9!");
    std::string w = work.string();
    auto bom = answer(call::Read{w + "/bom.txt", 0});
    EXPECT_EQ(bom["text"], "hello");
    // The size counts the three bytes of the mark as well as the five letters, although the text
    // leaves the mark out.
    EXPECT_EQ(bom["bytes"], 8);
    EXPECT_EQ(bom["next"], nullptr);
    EXPECT_EQ(answer(call::Read{w + "/bom.txt", 1})["text"], "ello");  // positions start after the mark
    // E9 opens a three-byte sequence in UTF-8, but an exclamation mark follows. That one byte
    // becomes one replacement character and the rest of the text is kept.
    EXPECT_EQ(answer(call::Read{w + "/broken.txt", 0})["text"], "caf\uFFFD!");

    struct Case {
        const char* name;
        std::string bytes;
        const char* base64;
    };
    Case cases[] = {
        {"zero.txt", std::string("a\0b", 3), "YQBi"},
        {"paper.PDF", "%PDF-1.4", "JVBERi0xLjQ="},
        {"mail.eml", "Subject: hi\n", "U3ViamVjdDogaGkK"},
    };
    for (const auto& c : cases) {
        auto path = dir.write(std::string("people/me/Work/") + c.name, c.bytes).string();
        auto file = answer(call::Read{path, 0});
        // The whole object is compared, so an answer that also carried text, from or next would
        // fail.
        EXPECT_EQ(file, (json{{"base64", c.base64},
                              {"bytes", c.bytes.size()},
                              {"name", c.name},
                              {"path", path},
                              {"sha256", sha(c.bytes)}}));
    }
}

TEST_F(Runs, ReadRefusesFilesOver20MiB) {
    auto path = work / "big.bin";
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking to the last position and writing one byte gives a file of exactly 25 MiB without
        // writing the rest. The inner block closes the stream, so the size is on disk before the
        // read.
        out.seekp(25 * 1'048'576 - 1);
        out.put('x');
    }
    auto done = carry_out(call::Read{path.string(), 0});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), Denied::too_big(25, 20));
    // 20,971,520 is 20 times 1,048,576: a file of exactly the limit is still read.
    fs::resize_file(path, 20'971'520);
    EXPECT_EQ(answer(call::Read{path.string(), 0})["bytes"], 20'971'520);
}

TEST_F(Runs, WriteMakesANewFileAndItsFolders) {
    auto made = answer(call::Write{"~/Work/new/deeper/n.txt", "content\n", false});
    auto path = work / "new/deeper/n.txt";
    EXPECT_EQ(made, (json{{"bytes", 8}, {"made", path.string()}, {"sha256", sha("content\n")}}));
    EXPECT_EQ(read_file(path), "content\n");
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the file is expected to be 0644 and the folder 0755.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
    EXPECT_EQ(mode_of(work / "new"), 0777 & ~mask);

    // The same call again makes the next free name.
    EXPECT_EQ(answer(call::Write{path.string(), "again\n", false})["made"], (work / "new/deeper/n (2).txt").string());
    EXPECT_EQ(read_file(path), "content\n");
}

// The file's own read-only mode does not stop a replacement, and both the new file and the kept
// copy must come out with that mode.
TEST_F(Runs, ReplacingAReadOnlyFileKeepsItsModeAndAnEarlierVersion) {
    auto path = dir.write("people/me/Work/ro.txt", "old\n");
    ::chmod(path.c_str(), 0444);
    auto done = answer(call::Write{path.string(), "new\n", true});
    EXPECT_EQ(done["bytes"], 4);
    EXPECT_EQ(done["changed"], path.string());
    EXPECT_EQ(done["sha256"], sha("new\n"));
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(mode_of(path), 0444);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"ro.txt"});  // no temporary file left

    fs::path earlier = done["earlier_version"].get<std::string>();
    EXPECT_EQ(earlier.parent_path(), desk.earlier);
    // Only the end of the name is checked, because the part before it depends on the time of the
    // edit.
    EXPECT_TRUE(earlier.filename().string().ends_with("-ro.txt")) << earlier;
    EXPECT_EQ(read_file(earlier), "old\n");
    EXPECT_EQ(mode_of(earlier), 0444);

    // A private file's earlier version is as private.
    auto secret = dir.write("people/me/Work/private.txt", "mine\n");
    ::chmod(secret.c_str(), 0600);
    auto edit = answer(call::Edit{secret.string(), "mine", "ours"});
    EXPECT_EQ(mode_of(edit["earlier_version"].get<std::string>()), 0600);
    EXPECT_EQ(mode_of(secret), 0600);
}

TEST_F(Runs, AFailedSwapLeavesTheFileWholeAndTheEarlierVersionKept) {
    auto path = dir.write("people/me/Work/a.txt", "one\ntwo\n");
    // Makes the swap step fail with this error number without needing a full disk.
    desk.swap_fault = ENOSPC;
    auto done = carry_out(call::Edit{path.string(), "two", "three"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "No space left on device (os error 28)");
    EXPECT_EQ(read_file(path), "one\ntwo\n");
    EXPECT_EQ(names_in(work), std::vector<std::string>{"a.txt"});
    // The earlier version is stored before the swap, so one copy remains even though the edit
    // failed and the file still has its old text.
    auto kept = names_in(desk.earlier);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(desk.earlier / kept[0]), "one\ntwo\n");
}

TEST_F(Runs, EarlierVersionsNeverOverwriteEachOther) {
    auto path = dir.write("people/me/Work/a.txt", "v1\n");
    // Every name the next three seconds could give is taken, as if edits had just run in
    // each of their milliseconds; keep moves on to the next free name.
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Writing the files takes time, so the target of three seconds ahead is worked out afresh on
    // each round. The fixed end of 10,000 names stops the loop on a disk too slow to get ahead of
    // the clock.
    for (auto next = now(), last = next + 10'000; next < now() + 3000 && next < last;)
        dir.write("data/earlier-versions/" + std::to_string(next++) + "-a.txt", "other");
    auto first = answer(call::Edit{path.string(), "v1", "v2"});
    auto second = answer(call::Edit{path.string(), "v2", "v3"});
    fs::path one = first["earlier_version"].get<std::string>();
    fs::path two = second["earlier_version"].get<std::string>();
    EXPECT_NE(one, two);
    // The first edit falls on a taken millisecond and so must get the "(2)" name. The second only
    // has to differ from it.
    EXPECT_TRUE(one.filename().string().ends_with("-a (2).txt")) << one;
    EXPECT_EQ(read_file(one), "v1\n");
    EXPECT_EQ(read_file(two), "v2\n");
    EXPECT_EQ(read_file(path), "v3\n");
}

TEST_F(Runs, LongNamesAndStaleTemporaryFilesDoNotStopAnEdit) {
    // A 13-digit millisecond count and a dash in front would make 265 bytes, over the usual limit
    // of 255, so the kept name has to be shortened while its extension stays.
    std::string name = std::string(247, 'n') + ".txt";  // 251 bytes
    auto path = dir.write("people/me/Work/" + name, "x\n");
    // Carries this test's own process number, so it belongs to a running process: the edit of
    // short.txt must neither fail on it, overwrite it nor remove it.
    auto stale = work / (".tc-" + std::to_string(::getpid()) + "-short.txt.tmp");
    auto short_file = dir.write("people/me/Work/short.txt", "y\n");
    dir.write(stale.lexically_relative(dir.path()).string(), "stale");

    auto long_edit = answer(call::Edit{path.string(), "x", "z"});
    EXPECT_EQ(read_file(path), "z\n");
    fs::path kept = long_edit["earlier_version"].get<std::string>();
    EXPECT_LE(kept.filename().string().size(), 255u);
    EXPECT_TRUE(kept.filename().string().ends_with(".txt"));

    answer(call::Edit{short_file.string(), "y", "w"});
    EXPECT_EQ(read_file(short_file), "w\n");
    EXPECT_EQ(read_file(stale), "stale");
    EXPECT_EQ(names_in(work).size(), 3u);  // the two files and the stale one, nothing new
}

TEST_F(Runs, TemporariesOfEndedEditsAreSweptAtTheNextEditOfTheirFolder) {
    // Gives a process number that has just ended. _exit keeps the child from running the test
    // program's exit handlers, and waitpid reaps it, since an unreaped child would still count as
    // an existing process.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // Only the first of these four may go: the second names a live process, the third has no
    // process number, and the fourth lies in a subfolder that the edit does not touch.
    auto killed = dir.write("people/me/Work/.tc-" + std::to_string(ended) + "-a.txt.tmp", "half of it");
    auto running = dir.write("people/me/Work/.tc-" + std::to_string(::getpid()) + "-b.txt.tmp", "being written");
    auto persons = dir.write("people/me/Work/.tc-notes.tmp", "the person's own");
    auto elsewhere = dir.write("people/me/Work/sub/.tc-" + std::to_string(ended) + "-c.txt.tmp", "another folder");
    auto path = dir.write("people/me/Work/a.txt", "one\n");

    answer(call::Edit{path.string(), "one", "two"});
    EXPECT_FALSE(fs::exists(killed));
    for (const auto& kept : {running, persons, elsewhere}) EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST_F(Runs, ANewFileThatCannotBeWrittenWholeIsNotLeftBehind) {
    // Stays in force until the test ends, so the 100,000-byte write fails partway and the
    // five-byte write at the end succeeds under the same limit.
    tc_test::SmallDisk disk(65536);
    auto done = carry_out(call::Write{"~/Work/big.txt", std::string(100'000, 'x'), false});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "File too large (os error 27)");
    EXPECT_FALSE(fs::exists(work / "big.txt"));
    EXPECT_TRUE(answer(call::Write{"~/Work/small.txt", "fits\n", false}).contains("made"));
}

TEST_F(Runs, EditAnswersWithTheNewText) {
    auto path = dir.write("people/me/Work/a.txt", "hello world\n");
    auto done = answer(call::Edit{path.string(), "world", "there"});
    // The old text is 12 bytes long as well, so it is the hash that shows the answer describes the
    // new text.
    EXPECT_EQ(done["bytes"], 12);
    EXPECT_EQ(done["sha256"], sha("hello there\n"));
    EXPECT_EQ(read_file(path), "hello there\n");
    EXPECT_EQ(std::vector<std::string>({"bytes", "changed", "earlier_version", "sha256"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [key, value] : done.items()) keys.push_back(key);
                  return keys;
              }());
}

TEST_F(Runs, FolderMakesEveryMissingFolder) {
    // Only the deepest folder is named in the answer, though a and a/b were made too.
    EXPECT_EQ(answer(call::Folder{"~/Work/a/b/c"}), (json{{"made", (work / "a/b/c").string()}}));
    EXPECT_TRUE(fs::is_directory(work / "a/b/c"));
}

TEST_F(Runs, ListEverywhereAnswersWithTheOpenRoots) {
    auto other = dir.mkdir("other");
    // The second root does not exist and is expected to be left out of the answer; the third is
    // listed although it is open for looking only.
    desk.rules.folders = {{work, Level::full}, {dir.path() / "gone", Level::full}, {other, Level::look}};
    EXPECT_EQ(answer(call::List{"everywhere"}), (json{{"open", {work.string(), other.string()}}}));
    EXPECT_EQ(answer(call::List{work.string()})["folder"], work.string());
}

TEST(RunSeconds, DefaultAndLongest) {
    struct Case {
        std::uint64_t asked, given;
    };
    // Zero stands for the default of 120 seconds, and anything above 900 is held to 900.
    for (auto c : {Case{0, 120}, Case{30, 30}, Case{900, 900}, Case{5000, 900}}) EXPECT_EQ(run_seconds(c.asked), c.given);
}

TEST_F(Runs, RunKeepsFoldersOpenedLowerFromBeingWritten) {
    auto project = dir.mkdir("people/me/Work/proj");
    auto docs = dir.mkdir("people/me/Work/proj/docs");
    desk.rules.folders = {{work, Level::full}, {docs, Level::look}};
    // The semicolon lets the write into docs run whatever came before it, and as the last command
    // it sets the exit code.
    auto done = answer(call::Run{project.string(), "echo hi > made.txt && cat made.txt; echo x > docs/x.txt", 30});
    // Ends the test when answer gave null, because turning the missing output into a string below
    // would throw.
    ASSERT_TRUE(done.is_object()) << done.dump();
    // The two streams meet in the output in whatever order they were written.
    auto output = done["output"].get<std::string>();
    EXPECT_NE(output.find("hi\n"), std::string::npos) << output;
    EXPECT_NE(output.find("read-only file system"), std::string::npos) << output;
    // A command that fails is still a successful call: its exit code is part of the answer.
    EXPECT_NE(done["code"], 0);
    EXPECT_EQ(read_file(project / "made.txt"), "hi\n");
    EXPECT_FALSE(fs::exists(docs / "x.txt"));
    for (const char* key : {"code", "cut", "ms", "output", "stopped", "timed_out"}) EXPECT_TRUE(done.contains(key));
}

TEST_F(Runs, SwapRefusesAFolderThatIsNoLongerWhereItWas) {
    auto real = dir.mkdir("people/me/Work/real");
    auto file = dir.write("people/me/Work/real/a.txt", "a\n");
    fs::create_symlink(real, work / "swapped");
    // Calls swap directly, with no plan before it, so the refusal comes from swap's own look at
    // the folder.
    auto swapped = Desk::swap(work / "swapped/a.txt", "b\n");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), Denied::not_shared());
    EXPECT_EQ(read_file(file), "a\n");
    EXPECT_EQ(names_in(real), std::vector<std::string>{"a.txt"});
    // The same file through its real path is replaced, which shows that the link in the path
    // caused the refusal.
    ASSERT_TRUE(Desk::swap(file, "b\n"));
    EXPECT_EQ(read_file(file), "b\n");
}

TEST_F(Runs, ListingSearchAndTransfersAnswerThroughRun) {
    // The Trash lives under XDG_DATA_HOME; this is the only test here that reaches it.
    tc_test::ScopedEnv data("XDG_DATA_HOME", dir.mkdir("xdg").c_str());
    std::string w = work.string();
    auto sub = dir.mkdir("people/me/Work/sub");
    dir.write("people/me/Work/apple.txt", "a");
    dir.write("people/me/Work/banana.txt", "b");
    dir.write("people/me/Work/cherry.txt", "c");
    auto keys_of = [](const json& value) {
        std::vector<std::string> keys;
        for (const auto& [key, member] : value.items()) keys.push_back(key);
        return keys;
    };

    auto copied = answer(call::Copy{w + "/apple.txt", sub.string()});
    // JSON objects list their keys in sorted order here, so the expected names are written in that
    // order.
    EXPECT_EQ(keys_of(copied), (std::vector<std::string>{"copied", "files", "left_out", "to"}));
    EXPECT_EQ(copied["to"], (sub / "apple.txt").string());
    auto moved = answer(call::Move{w + "/banana.txt", sub.string()});
    EXPECT_EQ(moved, (json{{"moved", w + "/banana.txt"}, {"to", (sub / "banana.txt").string()}}));
    auto deleted = answer(call::Delete{w + "/cherry.txt"});
    EXPECT_EQ(deleted, (json{{"deleted", w + "/cherry.txt"}, {"to", "Trash"}}));
    EXPECT_FALSE(fs::exists(work / "cherry.txt"));

    auto found = answer(call::Find{"everywhere", "apple", ""});
    EXPECT_EQ(found["searched"], json::array({w}));
    // Counts apple.txt and the copy made in sub above, so this search depends on the copy having
    // run first.
    EXPECT_EQ(found["found"].size(), 2u) << found.dump();
    auto in_folder = answer(call::Find{sub.string(), "banana", ""});
    EXPECT_EQ(in_folder["searched"], json::array({sub.string()}));
    EXPECT_EQ(in_folder["found"].size(), 1u) << in_folder.dump();
}
