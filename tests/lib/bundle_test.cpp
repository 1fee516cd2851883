/*
 * Tests the move of an application bundle from its old name to its new one. The path of the
 * running executable decides whether a move is due; the bundle is then renamed, the renamed copy
 * is launched, and the result says whether this process carries on or a relaunched one takes over.
 * FakeSystem plays the platform for the decision paths, with its fields set before the call and
 * its records read after it. The last test uses a temporary folder instead, where links, error
 * texts and process starts are real.
 */
#include "tallowcreek_desktop/bundle.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace tallowcreek_desktop;
namespace fs = std::filesystem;

namespace {

// A file system of names only, and a launcher that records what it was asked to start.
class FakeSystem final : public BundleSystem {
public:
    // Empty unless a test sets it, which stands for a platform that cannot tell where its
    // executable is.
    std::optional<fs::path> exe;
    std::set<fs::path> present;
    std::optional<std::string> rename_error;
    bool launches = true;
    std::vector<std::pair<fs::path, fs::path>> renames;
    std::vector<std::vector<std::string>> launched;

    std::optional<fs::path> executable() override { return exe; }
    bool exists_no_follow(const fs::path& path) override { return present.contains(path); }
    // The attempt is recorded before the error is looked at, so `renames` counts refused attempts
    // too. Only a rename that succeeds changes `present`, so that set shows where the bundle ended
    // up.
    std::optional<std::string> rename(const fs::path& from, const fs::path& to) override {
        renames.emplace_back(from, to);
        if (rename_error) return rename_error;
        present.erase(from);
        present.insert(to);
        return std::nullopt;
    }
    bool launch(const std::vector<std::string>& argv) override {
        launched.push_back(argv);
        return launches;
    }
};

const fs::path old_exe = "/Applications/Tallow Creek.app/Contents/MacOS/tallowcreek-desktop";
const fs::path old_bundle = "/Applications/Tallow Creek.app";
const fs::path new_bundle = "/Applications/MIRELAN.app";

}  // namespace

TEST(BundleRename, OnlyTheExactOldNameWithTheExecutableInContentsMacOs) {
    struct Case {
        const char* exe;
        bool renames;
    };
    // The bundle folder must match to the letter, so a trailing space, an extra "s" or lower case
    // rules it out, and so does a different folder between bundle and executable. The executable's
    // own name does not matter, as "x" shows. The last two paths are too short to hold a bundle
    // folder at all.
    const Case cases[] = {
        {"/Applications/Tallow Creek.app/Contents/MacOS/tallowcreek-desktop", true},
        {"/Tallow Creek.app/Contents/MacOS/x", true},
        {"/Applications/tallow creek.app/Contents/MacOS/x", false},
        {"/Applications/Tallow Creek.app /Contents/MacOS/x", false},
        {"/Applications/Tallow Creek.apps/Contents/MacOS/x", false},
        {"/Applications/Tallow Creek.app/Contents/Resources/x", false},
        {"/Applications/Tallow Creek.app/contents/MacOS/x", false},
        {"/Applications/MIRELAN.app/Contents/MacOS/x", false},
        {"/Contents/MacOS/x", false},
        {"MacOS/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(old_bundle_of(c.exe).has_value(), c.renames) << c.exe;
    EXPECT_EQ(old_bundle_of(old_exe), old_bundle);
}

TEST(BundleRename, RelaunchesTheRenamedCopyWithTheArgumentsWhole) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> argv;
    };
    // The new path keeps everything below the bundle folder, so only the folder name differs from
    // `old_exe`.
    const std::string new_exe = (new_bundle / "Contents/MacOS/tallowcreek-desktop").string();
    const Case cases[] = {
        {{}, {new_exe}},
        {{"a", "b c"}, {new_exe, "a", "b c"}},
        {{"--url", "http://localhost:8792"}, {new_exe, "--url", "http://localhost:8792"}},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.exe = old_exe;
        system.present = {old_bundle};
        std::ostringstream err;
        EXPECT_EQ(move_old_bundle(system, c.args, err), Start::relaunched);
        // Arguments stay separate list items: "b c" must arrive as one argument, not be split at
        // its space.
        EXPECT_EQ(system.launched, (std::vector<std::vector<std::string>>{c.argv}));
        EXPECT_EQ(system.present, (std::set<fs::path>{new_bundle}));
        EXPECT_EQ(err.str(), "");
    }
}

TEST(BundleRename, AnythingInTheWayOrAnyFailureStartsFromTheOldBundle) {
    FakeSystem no_exe;
    std::ostringstream err;
    // Without an executable path there is no bundle to look for, so the program simply starts
    // where it is.
    EXPECT_EQ(move_old_bundle(no_exe, {}, err), Start::here);

    FakeSystem taken;  // a dangling link reads as present to a lookup that does not follow links
    taken.exe = old_exe;
    taken.present = {old_bundle, new_bundle};
    EXPECT_EQ(move_old_bundle(taken, {}, err), Start::here);
    EXPECT_TRUE(taken.renames.empty());
    EXPECT_EQ(err.str(), "");

    FakeSystem refused;
    refused.exe = old_exe;
    refused.present = {old_bundle};
    refused.rename_error = "Permission denied";
    // The refused rename must end the attempt before any launch, since nothing exists at the new
    // path to start. `err` is shared with the cases above, so the exact match below also shows
    // that they wrote nothing.
    EXPECT_EQ(move_old_bundle(refused, {}, err), Start::here);
    EXPECT_TRUE(refused.launched.empty());
    EXPECT_EQ(err.str(), "Kept the old app name: Permission denied\n");

    FakeSystem failed_start;
    failed_start.exe = old_exe;
    failed_start.present = {old_bundle};
    failed_start.launches = false;
    std::ostringstream quiet;
    EXPECT_EQ(move_old_bundle(failed_start, {"a"}, quiet), Start::here);
    // A launch comes after the rename, so finding the old name here means the rename was put back
    // once the launch failed. Otherwise this process would go on running from a path that no
    // longer exists.
    EXPECT_EQ(failed_start.present, (std::set<fs::path>{old_bundle}));
    EXPECT_EQ(quiet.str(), "");
}

TEST(BundleRename, TheRealSystemSeesDanglingLinksAndTellsFailures) {
    tc_test::TempDir dir;
    RealBundleSystem system;
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "MIRELAN.app");
    EXPECT_TRUE(system.exists_no_follow(dir.path() / "MIRELAN.app"));
    EXPECT_FALSE(system.exists_no_follow(dir.path() / "other.app"));
    // The error is the system's own text for the failure, without the path.
    EXPECT_EQ(system.rename(dir.path() / "missing", dir.path() / "x"), "No such file or directory");
    dir.mkdir("Tallow Creek.app/Contents/MacOS");
    EXPECT_EQ(system.rename(dir.path() / "Tallow Creek.app", dir.path() / "Renamed.app"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir.path() / "Renamed.app/Contents/MacOS"));
    // A program that cannot be started has to be reported to the caller, as that is what triggers
    // the return to the old name.
    EXPECT_FALSE(system.launch({(dir.path() / "no-such-program").string()}));
    EXPECT_TRUE(system.launch({"/bin/true"}));
    const auto self = system.executable();
    ASSERT_TRUE(self);
    // This is the file name of the test binary itself, so giving the test program another name
    // means changing it here.
    EXPECT_EQ(self->filename(), "lib_bundle");
}
