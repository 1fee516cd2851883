// Update archives unpacked and swapped in, in real folders.
#include <gtest/gtest.h>

#include "release_kit.hpp"
#include "support/temp_dir.hpp"

#include "support/as_person.hpp"
#include "folder_state.hpp"

#include "tallowcreek_desktop_lib/updates/install.hpp"
#include "tallowcreek_desktop_lib/updates/install_folder.hpp"
#include "tallowcreek_desktop_lib/updates/staging.hpp"
#include "tallowcreek_desktop_lib/updates/unpack.hpp"

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace tallowcreek_desktop_lib::updates;
using release_kit::Entry;
using Type = Entry::Type;
namespace fs = std::filesystem;

using tc_test::read_file;

// Everything under a folder, as relative paths.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    // The iterator lists a symlink by its name and does not walk into its target, and
    // lexically_relative works on the text of the path alone, so links stay in the list as
    // themselves.
    for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(entry.path().lexically_relative(root).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list written by hand.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UpdateArchive, UnpacksFilesFoldersAndInsideLinksWithTheirModes) {
    tc_test::TempDir dir;
    // A symlink's target counts from the folder that holds the link, while a hard link's target is
    // a name from the top of the archive: app/lib/up reaches app/run through "../run", but
    // app/again has to name "app/run" in full.
    auto archive = release_kit::tar_gz({{"app/", Type::folder, "", 0755},
                                        {"app/run", Type::file, "#!/bin/sh\n", 0755},
                                        {"app/lib/", Type::folder, "", 0755},
                                        {"app/lib/data.txt", Type::file, "data", 0600},
                                        {"app/current", Type::symlink, "lib/data.txt"},
                                        {"app/lib/up", Type::symlink, "../run"},
                                        {"app/again", Type::hardlink, "app/run"}});
    ASSERT_TRUE(extract_archive(archive, dir.path()));
    EXPECT_EQ(read_file(dir.path() / "app/lib/data.txt"), "data");
    EXPECT_EQ(fs::read_symlink(dir.path() / "app/current"), "lib/data.txt");
    EXPECT_EQ(read_file(dir.path() / "app/lib/up"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(dir.path() / "app/again"), "#!/bin/sh\n");
    struct stat run {}, data {};
    stat((dir.path() / "app/run").c_str(), &run);
    stat((dir.path() / "app/lib/data.txt").c_str(), &data);
    // The mask drops the file type bits, which st_mode carries beside the permissions.
    EXPECT_EQ(run.st_mode & 0777, 0755u);
    EXPECT_EQ(data.st_mode & 0777, 0600u);
}

TEST(UpdateArchive, RefusesEntriesThatLeaveTheFolderBeforeWritingThem) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* error_start;
    };
    // Entries that climb would land beside "into": into/app/../../evil is parent/evil, and app/out
    // pointing at ../../outside is parent/outside. The link "up" passes, since "." stays inside,
    // but the file written through it is refused, with a message of its own.
    const std::vector<Case> cases = {
        {"dot-dot", {{"app/../../evil", Type::file, "x"}}, "The update archive holds a path that leaves its folder"},
        {"absolute", {{"/tmp/evil", Type::file, "x"}}, "The update archive holds an absolute path"},
        {"link out", {{"app/", Type::folder}, {"app/out", Type::symlink, "../../outside"}},
         "The update archive holds a link that leaves its folder"},
        {"absolute link", {{"link", Type::symlink, "/etc/passwd"}}, "The update archive holds a link that leaves"},
        {"hard link out", {{"app", Type::hardlink, "../outside"}}, "The update archive holds a path that leaves"},
        {"through a link", {{"up", Type::symlink, "."}, {"up/file", Type::file, "x"}}, "Could not unpack up/file"},
        {"special file", {{"pipe", Type::fifo}}, "The update archive holds a special file"},
    };
    for (const auto& c : cases) {
        // A new parent for each case gives the checks below a place just outside "into", and keeps
        // a file that one case let out from failing the next.
        tc_test::TempDir parent;
        auto into = parent.mkdir("into");
        auto result = extract_archive(release_kit::tar_gz(c.entries), into);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
        EXPECT_FALSE(fs::exists(parent.path() / "evil")) << c.name;
        EXPECT_FALSE(fs::exists(parent.path() / "outside")) << c.name;
    }
}

TEST(UpdateArchive, FollowsLinksThroughWhatWasUnpackedAndRefusesChainsThatLeave) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool refused;
    };
    // What counts is where a link leads, not how its text reads. In the first case d/y leads to
    // the top, so "y/.." is one above it. In the case of the link to itself, lib/cur comes out as
    // lib, so ../lib/cur/../../x ends above the top, though by its text alone it would be x
    // inside.
    const std::vector<Case> cases = {
        {"a chain out", {{"d/", Type::folder}, {"d/y", Type::symlink, ".."}, {"d/z", Type::symlink, "y/.."}}, true},
        {"the chain laid the other way round",
         {{"d/", Type::folder}, {"d/z", Type::symlink, "y/.."}, {"d/y", Type::symlink, ".."}}, true},
        {"a link to a link that leads out", {{"a", Type::symlink, "b/c"}, {"b", Type::symlink, ".."}}, true},
        {"out through a link that leads to itself",
         {{"lib/", Type::folder}, {"lib/cur", Type::symlink, "v"}, {"lib/v", Type::symlink, "."},
          {"bin/", Type::folder}, {"bin/run", Type::symlink, "../lib/cur/../../x"}},
         true},
        {"through a name not unpacked yet",
         {{"lib/", Type::folder}, {"lib/cur", Type::symlink, "v"}, {"run", Type::symlink, "lib/cur/../../x"}},
         true},
        {"through a file", {{"f", Type::file, "x"}, {"l", Type::symlink, "f/../.."}}, true},
        {"out of the one top folder", {{"top/", Type::folder}, {"top/up", Type::symlink, "../beside"}}, true},
        {"inside, through links",
         {{"top/", Type::folder}, {"top/lib/", Type::folder}, {"top/lib/v1/", Type::folder},
          {"top/lib/v1/prog", Type::file, "p"}, {"top/lib/cur", Type::symlink, "v1"},
          {"top/run", Type::symlink, "lib/cur/../cur/prog"}, {"top/later", Type::symlink, "not-yet"}},
         false},
    };
    for (const auto& c : cases) {
        tc_test::TempDir parent;
        auto into = parent.mkdir("into");
        auto result = extract_archive(release_kit::tar_gz(c.entries), into);
        // Just the last case is accepted: lib/cur/../cur/prog goes to lib/v1, back to lib and on
        // to lib/v1/prog, and "not-yet" may point at nothing as long as it stays inside. The link
        // ../beside would still be within "into", but it leaves the one top folder and so is
        // refused.
        EXPECT_EQ(!result, c.refused) << c.name;
        if (!result) {
            EXPECT_TRUE(result.error().starts_with("The update archive holds a link that leaves its folder: "))
                << c.name << ": " << result.error();
        }
    }
}

TEST(UpdateArchive, NormalisesModesSoOnlyTheOwnerWrites) {
    tc_test::TempDir dir;
    // Group and others lose the write bit (0777 becomes 0755), a mode of 0000 becomes 0700 for a
    // folder and 0600 for a file, and the set-id and sticky bits go. "unlisted" has no entry of
    // its own; it is made on the way to its file and gets 0755.
    auto result = extract_archive(release_kit::tar_gz({{"open/", Type::folder, "", 0777},
                                                       {"open/prog", Type::file, "x", 0777},
                                                       {"shut/", Type::folder, "", 0000},
                                                       {"shut/file", Type::file, "x", 0000},
                                                       {"setid", Type::file, "x", 06755},
                                                       {"sticky/", Type::folder, "", 01777},
                                                       {"unlisted/file", Type::file, "x", 0644}}),
                                  dir.path());
    ASSERT_TRUE(result) << result.error();
    struct Case {
        const char* name;
        unsigned mode;
    };
    for (auto [name, mode] : std::initializer_list<Case>{{"open", 0755}, {"open/prog", 0755}, {"shut", 0700},
                                                         {"shut/file", 0600}, {"setid", 0755}, {"sticky", 0755},
                                                         {"unlisted", 0755}}) {
        struct stat st {};
        ASSERT_EQ(lstat((dir.path() / name).c_str(), &st), 0) << name;
        // The wider mask takes in the set-id and sticky bits. With 0777 the "setid" and "sticky"
        // cases would pass even if those bits had been kept.
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
}

TEST(UpdateArchive, RefusesWhatIsNoArchive) {
    tc_test::TempDir dir;
    auto good = release_kit::install_archive("prog", "v2");
    // The second input starts as a good archive and breaks off halfway, so its beginning gives no
    // reason to refuse it.
    for (const std::string& bytes : {std::string("not an archive at all"), good.substr(0, good.size() / 2)}) {
        auto result = extract_archive(bytes, dir.mkdir("x" + std::to_string(bytes.size())));
        EXPECT_FALSE(result) << bytes.size();
    }
}

class UpdateInstall : public ::testing::Test {
protected:
    // Lays out an installed version by hand: an executable program, a file in a subfolder and the
    // marker. They sit one level down in opt, so that opt shows whatever an install puts next to
    // its folder.
    void SetUp() override {
        install_folder = dir.mkdir("opt/MIRELAN");
        dir.write("opt/MIRELAN/prog", "old program");
        fs::permissions(install_folder / "prog", fs::perms(0755));
        dir.write("opt/MIRELAN/share/version.txt", "v1");
        dir.write("opt/MIRELAN/" + release_kit::marker_name, marker_text("0.2.1"));
    }
    // Lists opt to its full depth, so one comparison covers both the content of the install folder
    // and anything left next to it.
    std::vector<std::string> beside() const { return listing(dir.path() / "opt"); }

    tc_test::TempDir dir;
    fs::path install_folder;
};

TEST_F(UpdateInstall, ReplacesTheInstallFolderWholeAndLeavesNothingBeside) {
    // The second round replaces what the first one installed. Its archive has the top folder
    // "other-name", which must not show up in the listing: the content takes the name of the
    // install folder.
    for (const auto& top : {std::string("MIRELAN"), std::string("other-name")}) {
        ASSERT_TRUE(install(release_kit::install_archive("prog", "v2-" + top, top), install_folder, "prog"));
        EXPECT_EQ(read_file(install_folder / "share/version.txt"), "v2-" + top);
        EXPECT_EQ(beside(), (std::vector<std::string>{"MIRELAN", "MIRELAN/mirelan-install.json", "MIRELAN/prog",
                                                       "MIRELAN/share", "MIRELAN/share/version.txt"}));
    }
}

TEST_F(UpdateInstall, TakesAnArchiveThatHoldsTheContentAtItsTop) {
    // No single top folder wraps these entries, so they become the install folder's content
    // directly. The share folder from SetUp is gone afterwards because the folder is replaced, not
    // merged.
    auto archive = release_kit::tar_gz({{"prog", Type::file, "new", 0755},
                                        {release_kit::marker_name, Type::file, marker_text("0.3.0")},
                                        {"README", Type::file, "r"}});
    ASSERT_TRUE(install(archive, install_folder, "prog"));
    EXPECT_EQ(read_file(install_folder / "prog"), "new");
    EXPECT_FALSE(fs::exists(install_folder / "share"));
}

TEST_F(UpdateInstall, AFailedUpdateLeavesTheRunningInstallUntouched) {
    // The folder entry comes on top of entry_limit files, which makes the archive exactly one
    // entry too long. The expected message below spells the limit out as 10000, so it has to
    // change along with the constant.
    std::vector<Entry> many = {{"M/", Type::folder, "", 0755}};
    for (std::size_t i = 0; i < entry_limit; ++i) many.push_back({"M/" + std::to_string(i), Type::file, ""});
    struct Case {
        const char* name;
        std::string archive;
        std::string error_start;
    };
    // The two link cases have no marker either, yet the link is what the error names, so a refusal
    // while unpacking comes before the check of the content. A program without its executable bit
    // counts as missing, and so does a marker with another identifier. The claimed size, 2ull <<
    // 30, is 2 GiB against a limit of 1 GiB.
    const std::vector<Case> cases = {
        {"damaged", release_kit::install_archive("prog", "v2").substr(0, 40), "The update archive"},
        {"no program", release_kit::install_archive("other", "v2"), "The update archive does not hold the program prog."},
        {"program not executable",
         release_kit::tar_gz({{"M/", Type::folder, "", 0755}, {"M/prog", Type::file, "x", 0644}}),
         "The update archive does not hold the program prog."},
        {"no marker",
         release_kit::tar_gz({{"M/", Type::folder, "", 0755}, {"M/prog", Type::file, "x", 0755}}),
         "The update archive does not hold the install marker mirelan-install.json."},
        {"marker of another program",
         release_kit::tar_gz({{"M/", Type::folder, "", 0755}, {"M/prog", Type::file, "x", 0755},
                              {"M/mirelan-install.json", Type::file, R"({"identifier": "org.example.other"})"}}),
         "The update archive does not hold the install marker mirelan-install.json."},
        {"escaping link",
         release_kit::tar_gz({{"M/", Type::folder, "", 0755}, {"M/prog", Type::file, "x", 0755},
                              {"M/out", Type::symlink, "../../../etc"}}),
         "The update archive holds a link that leaves its folder"},
        {"a link chain out",
         release_kit::tar_gz({{"M/", Type::folder, "", 0755}, {"M/prog", Type::file, "x", 0755},
                              {"M/y", Type::symlink, ".."}, {"M/z", Type::symlink, "y/.."}}),
         "The update archive holds a link that leaves its folder: M/z"},
        {"a file that claims more than may be unpacked", release_kit::claims_size("M/prog", 2ull << 30),
         "The update archive unpacks to more than 1 GiB."},
        {"more entries than an install has", release_kit::tar_gz(many),
         "The update archive holds more than 10000 entries."},
        {"a name given twice",
         release_kit::tar_gz({{"M/prog", Type::file, "a", 0755}, {"M/prog", Type::file, "b", 0755}}),
         "The update archive holds M/prog twice."},
    };
    // The install folder untouched, and nothing left beside it.
    const auto before = folder_state::of(install_folder);
    // Both snapshots are taken once, ahead of the loop, so each case is held against the same
    // start and not against what an earlier case left.
    const auto names = beside();
    for (const auto& c : cases) {
        auto result = install(c.archive, install_folder, "prog");
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
        // The state holds inode numbers and change times, so even an equal copy put back in place
        // would fail here. For opt just the names are compared, which leaves room for a staging
        // folder that comes and goes.
        EXPECT_EQ(folder_state::of(install_folder), before) << c.name;
        EXPECT_EQ(beside(), names) << c.name;
    }
}

TEST_F(UpdateInstall, AnArchiveWithClosedOrOpenModesInstallsOnlyOwnerWritable) {
    auto archive = release_kit::tar_gz({{"M/", Type::folder, "", 0777},
                                        {"M/prog", Type::file, "#!/bin/sh\n", 0777},
                                        {"M/" + release_kit::marker_name, Type::file, marker_text("0.3.0"), 0666},
                                        {"M/shut/", Type::folder, "", 0000},
                                        {"M/shut/data", Type::file, "d", 0000}});
    ASSERT_TRUE(install(archive, install_folder, "prog"));
    for (const auto& entry : fs::recursive_directory_iterator(install_folder)) {
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        // 022 is the write bit of the group and of others. On Linux lstat reports 0777 for a
        // symlink, so a link added to this archive would fail here whatever install did.
        EXPECT_EQ(st.st_mode & 022, 0u) << entry.path();
    }
    struct stat folder {};
    stat(install_folder.c_str(), &folder);
    // The iterator above does not yield the folder it starts from, so the install folder is
    // checked separately: packed as 0777, it ends as 0755.
    EXPECT_EQ(folder.st_mode & 0777, 0755u);
    // The old version, swapped out, went too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "opt"), fs::directory_iterator()), 1);
    // And so does this one, when the next update replaces it.
    ASSERT_TRUE(install(release_kit::install_archive("prog", "v3"), install_folder, "prog"));
    // The folder replaced this time holds shut/, packed with mode 0000. Had it kept that mode, an
    // ordinary user could not empty it, and it would stay behind as a second entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "opt"), fs::directory_iterator()), 1);
}

TEST_F(UpdateInstall, NoRoomBesideTheInstallIsAFailureThatChangesNothing) {
    // A folder of the same name where the next staging folder would go.
    auto taken = staging_name("MIRELAN");
    // The name ends in a counter: from a name ending in "-4.new", stoul reads 4 and stops at the
    // dot, so "-5.new" is the name install will try. Nothing may ask for another staging name in
    // between, or the folder blocks the wrong one.
    auto number = std::stoul(taken.substr(taken.rfind('-') + 1));
    auto next = taken.substr(0, taken.rfind('-') + 1) + std::to_string(number + 1) + ".new";
    dir.mkdir("opt/" + next);
    // Taken after the blocking folder is made, so that folder is part of the state. All of opt is
    // compared here, times included: install may not even make and remove something in it.
    auto before = folder_state::of(dir.path() / "opt");
    auto result = install(release_kit::install_archive("prog", "v2"), install_folder, "prog");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("could not make a folder beside")) << result.error();
    EXPECT_EQ(folder_state::of(dir.path() / "opt"), before);
}

// What a later check finds beside the install folder after a killed install.
TEST_F(UpdateInstall, AKilledInstallsLeftoversAreSweptAndNothingElse) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    // An exited child keeps its process id until it is waited for, so without this call the id
    // could still look like a running process.
    waitpid(dead, nullptr, 0);
    const std::string gone = "." + std::to_string(dead);
    const std::string alive = "." + std::to_string(getppid());
    dir.write("opt/.MIRELAN" + gone + "-0.new/prog", "half");
    dir.write("opt/.MIRELAN" + gone + "-3.old/share/v", "old");
    dir.mkdir("opt/.MIRELAN" + alive + "-0.new");   // an install still running
    dir.mkdir("opt/.other" + gone + "-0.new");      // another folder's
    dir.mkdir("opt/.MIRELAN" + gone + "-x.new");    // not a staging name
    dir.write("opt/unrelated" + gone, "keep");
    auto target = dir.mkdir("elsewhere");
    dir.write("elsewhere/precious", "keep");
    // The name fits the staging pattern and its process is gone, but it is a link. The sweep has
    // to leave the link alone and must not reach through it to the folder it points at.
    fs::create_directory_symlink(target, dir.path() / ("opt/.MIRELAN" + gone + "-1.new"));

    tc_agent::util::Fd parent(open((dir.path() / "opt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    sweep_staging(parent.get(), "MIRELAN");
    // The two process ids sort either way round, so the expected names are sorted as the listing is.
    std::vector<std::string> kept{".MIRELAN" + alive + "-0.new", ".MIRELAN" + gone + "-1.new",
                                  ".MIRELAN" + gone + "-x.new", ".other" + gone + "-0.new",
                                  "MIRELAN", "MIRELAN/mirelan-install.json", "MIRELAN/prog",
                                  "MIRELAN/share", "MIRELAN/share/version.txt", "unrelated" + gone};
    std::ranges::sort(kept);
    EXPECT_EQ(beside(), kept);
    EXPECT_EQ(read_file(dir.path() / "elsewhere/precious"), "keep");
}

// A version as it would start: every name with its content.
std::string whole(const fs::path& folder) {
    std::string out;
    // Names and contents go in, but no times or inode numbers, so the same archive installed
    // twice, or in another place, gives the same text.
    for (const auto& name : listing(folder)) out += name + "=" + read_file(folder / name) + "\n";
    return out;
}

// The install cut short by SIGKILL at each of its steps in turn: the install folder always
// holds one whole version, which starts, and the next install sweeps what the killed one left.
TEST_F(UpdateInstall, AKillAtAnyStepLeavesOneWholeVersionThatStarts) {
    auto v1 = release_kit::install_archive("prog", "v1", "top"), v2 = release_kit::install_archive("prog", "v2", "top");
    ASSERT_TRUE(install(v1, install_folder, "prog"));
    const auto old_version = whole(install_folder);
    // Installing v2 in a folder of its own gives the text that a finished update must match. An
    // empty text means this install failed, and the check below then ends the test.
    const auto new_version = [&] {
        tc_test::TempDir other;
        auto folder = other.mkdir("MIRELAN");
        other.write("MIRELAN/" + release_kit::marker_name, marker_text("0.2.1"));
        return install(v2, folder, "prog") ? whole(folder) : "";
    }();
    ASSERT_FALSE(new_version.empty());

    int completed_at = -1;
    // Round n kills the child at step n, counted from 0. The first round with no such step runs to
    // the end and sets completed_at: with nine steps, rounds 0 to 8 are killed and round 9
    // completes. The limit of 100 ends the loop if no round does.
    for (int stop_at = 0; stop_at < 100 && completed_at < 0; ++stop_at) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int step = 0;
            auto done = install(v2, install_folder, "prog", [&](std::string_view) {
                // SIGKILL cannot be caught, so install gets no chance to clean up and the folders
                // stay as they stood at this step.
                if (step++ == stop_at) raise(SIGKILL);
            });
            // _exit leaves at once. A child that returned from here would run the rest of the test
            // and the fixture's clean-up on folders the parent still uses.
            _exit(done ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) {
            // A child that ended by itself with 1 had a failed install, which must not be taken
            // for having run out of steps.
            ASSERT_EQ(WEXITSTATUS(status), 0) << "at step " << stop_at;
            completed_at = stop_at;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "at step " << stop_at;
        }
        const auto now = whole(install_folder);
        ASSERT_TRUE(now == old_version || now == new_version) << "at step " << stop_at << ":\n" << now;
        // Equal bytes do not show that a version starts, so the program is run as well: it must be
        // executable and print its own version.
        FILE* run = popen((install_folder / "prog").c_str(), "r");
        char said[16] = {};
        ASSERT_NE(fgets(said, sizeof said, run), nullptr) << "at step " << stop_at;
        pclose(run);
        EXPECT_EQ(std::string(said), now == new_version ? "v2\n" : "v1\n") << "at step " << stop_at;

        // Back to the old version for the next round; either way, what the killed install left
        // beside is swept.
        if (now == new_version) {
            ASSERT_TRUE(install(v1, install_folder, "prog"));
        } else {
            // The killed child was already waited for above, so its process id is gone and its
            // folders count as leftovers.
            tc_agent::util::Fd parent(open((dir.path() / "opt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            sweep_staging(parent.get(), "MIRELAN");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "opt"), fs::directory_iterator()), 1)
            << "at step " << stop_at;
    }
    // Every step was tried: staging, each entry, the check, the sync, the swap, the removal.
    EXPECT_GE(completed_at, 9);
}

TEST(UpdateInstallAsAPerson, UnpacksInstallsSweepsAndSurvivesKillsWithoutRoot) {
    // The dot in the filter is literal, so "UpdateInstall.*" does not match the suite this test
    // belongs to, and the second run does not start a third.
    as_person::run_again("UpdateArchive.*:UpdateInstall.*", 12);
}

}  // namespace
