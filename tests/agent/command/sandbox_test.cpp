/*
 * Pins how a command is fenced in before it runs. survey walks the folders of a Fence and returns
 * a Scene listing what must be hidden, fit_masks squeezes such a list under a budget by hiding
 * whole folders in place of single files, and sandbox_args turns Fence and Scene into one ordered
 * list of mount arguments ending in the helper and the shell line. Order is the main concern,
 * because a later mount lies over an earlier one at the same place.
 */
#include "tc_agent/command/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "tc_agent/paths/paths.hpp"

namespace {

using tc_agent::command::Fence;
using tc_agent::command::Found;
using tc_agent::command::Scene;
using tc_agent::command::Spot;
using Args = std::vector<std::string>;

// Two kinds of rule show in the table. Key endings match in any letter case, so "server.PEM" is
// shut, while whole names such as "credentials" and ".env" must match exactly. Password words need
// a document ending too: "logins.csv" is shut, but "password" and "passwords.zip" are not. The
// last ending decides, which is why "password.txt.bak" stays open.
TEST(CommandShutByName, FollowsTheProfilesKeyAndPasswordRules) {
    struct Case {
        const char* name;
        bool shut;
    } cases[] = {
        {"Passwords 2024.xlsx", true}, {"server.PEM", true},          {"vault.KDBX", true},
        {"backup.p12", true},          {"team.1PIF", true},           {".key", true},
        {"id_rsa", true},              {"id_ed25519", true},          {".env", true},
        {".env.local", true},          {".envrc", true},              {".git-credentials", true},
        {"credentials", true},         {"my Recovery Codes.txt", true}, {"seed phrase (old).PDF", true},
        {"logins.csv", true},          {"notes.txt", false},          {"password", false},
        {"passwords.zip", false},      {"password.txt.bak", false},   {"Credentials", false},
        {".ENV", false},               {"monkey.keys", false},        {"id_rsa.pub", false},
        {"txt.password", false},       {"key", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tc_agent::command::shut_by_name(c.name), c.shut) << c.name;
}

std::vector<Found> files(const std::string& folder, int count, const std::string& prefix = "k") {
    std::vector<Found> out;
    for (int i = 0; i < count; ++i) out.push_back({folder + "/" + prefix + std::to_string(i) + ".pem", Spot::file});
    return out;
}

// An item counts as covered by a mask on its own path or on a folder above it, so the same check
// works whether a secret kept its own mask or was folded into a hidden folder.
bool covered(const Found& item, const std::vector<Found>& masks) {
    return std::any_of(masks.begin(), masks.end(),
                       [&](const Found& mask) { return tc_agent::paths::exact_starts_with(item.path, mask.path); });
}

TEST(CommandFitMasks, PastTheBudgetTheFullestDeepFoldersAreHiddenAndEverythingStaysCovered) {
    std::vector<Found> secrets;
    for (int folder = 0; folder < 10; ++folder) {
        auto more = files("/r/deep/f" + std::to_string(folder), 10);
        secrets.insert(secrets.end(), more.begin(), more.end());
    }
    auto loose = files("/r", 3, "top");
    secrets.insert(secrets.end(), loose.begin(), loose.end());

    // There are 10 * 10 + 3 = 103 secrets for 64 places. Hiding a folder of ten trades ten masks
    // for one and saves nine, so four folders leave 67 and the fifth brings the list to 58. /r
    // must stay visible since the run folder /r/site lies in it.
    auto masks = tc_agent::command::fit_masks(secrets, {"/r"}, {"/r/site"}, 64);
    EXPECT_LE(masks.size(), 64U);
    for (const auto& item : secrets) EXPECT_TRUE(covered(item, masks)) << item.path;
    for (const auto& mask : masks) {
        // Only the folders of ten are hidden; neither /r nor /r/deep is.
        if (mask.spot == Spot::folder) {
            EXPECT_EQ(mask.path.parent_path(), "/r/deep") << mask.path;
        }
    }
    // Three masks fit in 64, so the list comes back untouched, in the same order, as vector
    // equality also compares positions.
    EXPECT_EQ(tc_agent::command::fit_masks(loose, {"/r"}, {}, 64), loose);
}

TEST(CommandFitMasks, ScatteredItemsClimbToACommonFolderButNeverHideTheRunFolderOrLeaveTheWalk) {
    std::vector<Found> scattered;
    // Each file sits alone in its own folder, so hiding /r/a/b0/c in place of its one file saves
    // nothing. The first folder that holds more than one of them is /r/a, and only by climbing
    // that far can six masks become two or fewer.
    for (int i = 0; i < 6; ++i) scattered.push_back({"/r/a/b" + std::to_string(i) + "/c/x.key", Spot::file});
    auto masks = tc_agent::command::fit_masks(scattered, {"/r"}, {}, 2);
    EXPECT_LE(masks.size(), 2U);
    for (const auto& item : scattered) EXPECT_TRUE(covered(item, masks));

    // Masks in the run folder itself cannot give way to hiding it: all are kept.
    auto in_run_folder = files("/r/site", 5);
    // The budget gives way here: five masks come back for a limit of two, because dropping one
    // would expose a secret and hiding /r/site would take away the folder the command runs in.
    EXPECT_EQ(tc_agent::command::fit_masks(in_run_folder, {"/r"}, {"/r/site"}, 2), in_run_folder);
    // Nor may anything climb above where the walk began.
    auto at_top = files("/r", 5);
    // With no run folder given, the start of the walk may itself be hidden, so five files become
    // one mask. With the walk starting at /r/x, the same files lie above it and all five masks
    // stay.
    EXPECT_EQ(tc_agent::command::fit_masks(at_top, {"/r"}, {}, 2).size(), 1U);
    EXPECT_EQ(tc_agent::command::fit_masks(at_top, {"/r/x"}, {}, 2), at_top);
}

TEST(CommandSandboxArgs, FollowTheProfilesOrderAndSkipWhatIsOutOfSightAlready) {
    tc_test::ScopedEnv env("HOME", "/h");
    // Judging by the expected list, the first entry is the writable run folder, the second holds
    // folders shown read-only, the third holds parts of them put back to read-only, and the fourth
    // holds folders that must stay shut.
    Fence fence{"/h/Work/site", {"/h/Work"}, {"/h/Work/site/vendor"}, {"/h/Work/Blocked", "/h/.local/share/mirelan"}};
    Scene scene;
    scene.helper = "/opt/mirelan/tc_command_helper";
    scene.homes = {{"/home", Spot::folder}, {"/h", Spot::folder}};
    scene.doors = {{"/tmp", Spot::folder}, {"/run", Spot::folder}};
    scene.kept = {{"/run/systemd/resolve", Spot::folder}};
    // Only /h/Work/Blocked costs a mount. The other three lie in /h, which is already replaced by
    // an empty tmpfs, whereas Blocked came back into view when /h/Work was mounted again.
    scene.shut = {{"/h/Work/Blocked", Spot::folder}, {"/h/.local/share/mirelan", Spot::folder},
                  {"/h/.ssh", Spot::folder}, {"/h/.bashrc", Spot::file}};
    scene.tools = {{"/h/.nvm", Spot::folder}};
    scene.secrets = {{"/h/Work/site/.env", Spot::file}};
    scene.services = {{"/run/user/0", Spot::folder}, {"/usr/bin/crontab", Spot::file}};
    scene.empty = "/e";
    const std::string scratch = "/h/.local/share/mirelan/scratch";

    // A hidden folder with nothing mounted inside it later is one mount of the empty folder;
    // one that takes mount points is a tmpfs made read-only at the end. What lies in a hidden
    // door (the runtime folder in /run) costs nothing.
    Args expected{"--unshare-pid", "--unshare-net", "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                  "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                  "--ro-bind", "/e", "/tmp", "--tmpfs", "/run",
                  "--ro-bind-try", "/run/systemd/resolve", "/run/systemd/resolve",
                  "--ro-bind", "/e", "/home", "--tmpfs", "/h",
                  "--ro-bind-try", "/h/Work", "/h/Work",
                  "--bind", "/h/Work/site", "/h/Work/site",
                  "--bind", scratch, scratch,
                  "--ro-bind-try", "/h/Work/site/vendor", "/h/Work/site/vendor",
                  "--ro-bind", "/e", "/h/Work/Blocked",
                  "--ro-bind-try", "/h/.nvm", "/h/.nvm",
                  "--ro-bind", "/dev/null", "/h/Work/site/.env", "--ro-bind", "/dev/null", "/usr/bin/crontab",
                  "--remount-ro", "/run", "--remount-ro", "/h",
                  "--chdir", "/h/Work/site", "--", "/opt/mirelan/tc_command_helper", "/bin/zsh", "-f", "-c", "echo hi"};
    // The whole list is compared because its order carries the protection. For example, vendor is
    // mounted read-only after the writable site folder; the other way round, the writable mount
    // would cover it.
    EXPECT_EQ(tc_agent::command::sandbox_args(fence, scratch, "/h", scene, {}, "echo hi"), expected);

    // Without a network of its own and without the scope, the helper is told to leave it out.
    auto bare = tc_agent::command::sandbox_args(fence, scratch, "/h", scene, {false, false}, "echo hi");
    EXPECT_EQ(std::count(bare.begin(), bare.end(), "--unshare-net"), 0);
    Args tail{"/opt/mirelan/tc_command_helper", "--without-scope", "/bin/zsh", "-f", "-c", "echo hi"};
    // Compares from the back, so the mounts in front don't matter. The flag has to stand between
    // the helper and the shell, where the helper reads it as its own argument.
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), bare.rbegin()));
}

TEST(CommandSurvey, AFolderOfNothingButSecretsIsHiddenWholeAndTheRestFileByFile) {
    tc_test::TempDir dir;
    dir.write("root/keys/a.pem");
    dir.write("root/keys/b.KEY");
    dir.write("root/mixed/c.pem");
    dir.write("root/mixed/notes.txt");
    dir.write("root/.env");
    dir.write("root/.envrc");
    const auto root = dir.path() / "root";
    Fence fence{root, {root}, {}, {}};
    auto scene = tc_agent::command::survey(fence, dir.path() / "scratch", std::nullopt, "/bin/true");
    std::vector<Found> in_root;
    // Keeps only what lies under the test's root, so secrets reported from elsewhere on the
    // machine cannot change the result.
    for (const auto& item : scene.secrets)
        if (tc_agent::paths::exact_starts_with(item.path, root)) in_root.push_back(item);
    // The walk's own start is never hidden whole, however full of secrets it is.
    std::vector<Found> expected{{root / ".env", Spot::file}, {root / ".envrc", Spot::file},
                                {root / "keys", Spot::folder}, {root / "mixed/c.pem", Spot::file}};
    // The comparison is by position, so both lists need one order; the expected one is already
    // written in path order.
    std::sort(in_root.begin(), in_root.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    EXPECT_EQ(in_root, expected);
}

// Gives the index, counted from the start of args, of the first unbroken run at or after from, or
// -1 if there is none. Being signed, a missing run compares lower than any real position.
std::ptrdiff_t at(const Args& args, std::initializer_list<std::string> run, std::size_t from = 0) {
    auto found = std::search(args.begin() + static_cast<std::ptrdiff_t>(from), args.end(), run.begin(), run.end());
    return found == args.end() ? -1 : found - args.begin();
}

// Here the home itself is granted, so mounting it brings its dot entries back into view. They must
// be hidden after that, and this in turn buries the scratch folder and the helper, both under
// /h/.local, which is why they are mounted once more.
TEST(CommandSandboxArgs, WithTheHomeOpenItsDotEntriesAreHiddenAndScratchAndTheHelperReopened) {
    tc_test::ScopedEnv env("HOME", "/h");
    Fence fence{"/h/Work", {"/h"}, {}, {"/h/.local/share/mirelan"}};
    Scene scene;
    scene.helper = "/h/.local/lib/mirelan/tc_command_helper";
    scene.homes = {{"/h", Spot::folder}};
    scene.shut = {{"/h/.local/share/mirelan", Spot::folder}, {"/h/.local", Spot::folder}, {"/h/.bashrc", Spot::file},
                  {"/h/.nvm", Spot::folder}};
    scene.tools = {{"/h/.nvm", Spot::folder}};
    const std::string scratch = "/h/.local/share/mirelan/scratch";
    auto args = tc_agent::command::sandbox_args(fence, scratch, "/h", scene, {}, "true");

    auto first_scratch = at(args, {"--bind", scratch, scratch});
    auto shut_local = at(args, {"--tmpfs", "/h/.local"});
    auto shut_bashrc = at(args, {"--ro-bind", "/dev/null", "/h/.bashrc"});
    auto nvm_hidden = at(args, {"--tmpfs", "/h/.nvm"});
    auto nvm_reopened = at(args, {"--ro-bind-try", "/h/.nvm", "/h/.nvm"});
    // The search starts one past the first match to find the repeat. If there was no first match,
    // -1 wraps round to 0 and the search simply covers the whole list.
    auto second_scratch = at(args, {"--bind", scratch, scratch}, static_cast<std::size_t>(first_scratch) + 1);
    auto helper = at(args, {"--ro-bind-try", scene.helper.native(), scene.helper.native()});
    auto first_remount = at(args, {"--remount-ro"});
    // This one check is enough to prove that the other runs exist: each must come after a position
    // that is itself at least 0, so a -1 would fail its comparison.
    ASSERT_GE(first_scratch, 0);
    EXPECT_GT(shut_local, first_scratch);
    EXPECT_GT(shut_bashrc, first_scratch);
    EXPECT_GT(nvm_hidden, first_scratch);
    EXPECT_GT(nvm_reopened, nvm_hidden);
    EXPECT_GT(second_scratch, shut_local);
    EXPECT_GT(helper, second_scratch);
    // Remounting read-only has to come last, since mount points can no longer be created in a
    // tmpfs after it.
    EXPECT_GT(first_remount, helper);
}

}  // namespace
