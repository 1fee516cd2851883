// The install rules as a person meets them: `cmake --install` into a prefix of their own, the
// program started from its link there, and the .deb made from the same rules, installed into
// and removed from a throw-away root.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "config/identity.hpp"
#include "tallowcreek_desktop_lib/updates/install_folder.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names that contain the identifier or version follow the configuration, while "mirelan" and the
// program's file names are spelled out in the tests.
const std::string id(config::identifier);
const std::string version(config::version);

// Every file and link the rules install, relative to the prefix.
std::vector<std::string> expected_files() {
    // A link is written as "name -> target", the form that files_under and the package listing
    // both give. Its relative target works under a temporary prefix as well as under /usr.
    std::vector<std::string> files = {
        "bin/mirelan -> ../lib/mirelan/tallowcreek-desktop",
        "lib/mirelan/mirelan-install.json",
        "lib/mirelan/tallowcreek-desktop",
        "lib/mirelan/tc_command_helper",
        "share/applications/" + id + ".desktop",
        "share/icons/hicolor/scalable/apps/" + id + ".svg",
        "share/metainfo/" + id + ".metainfo.xml",
    };
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "128x128@2", "256x256",
                             "512x512"})
        files.push_back("share/icons/hicolor/" + std::string(size) + "/apps/" + id + ".png");
    // Callers compare whole sorted lists, 7 fixed entries and 10 icon sizes, so a file too many
    // fails just as a missing one does.
    std::sort(files.begin(), files.end());
    return files;
}

// A status of -1 means that the command couldn't be started or didn't exit normally; otherwise it
// is the exit code.
struct Ran {
    int status = -1;
    std::string output;
};

// Runs the command through the shell and blocks until its output is closed. Error output is folded
// in, so a failed check can show what the tool said.
Ran run(const std::string& command) {
    Ran ran;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) ran.output.append(buffer, got);
    int status = pclose(pipe);
    // An exit with 7 gives 7; death by a signal has no exit code and gives -1.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// Keeps spaces and shell characters in a path literal. The path itself must not contain a single
// quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Lists what is not a folder, relative to root and sorted. Empty folders leave no trace in the
// result, so a caller who cares about them has to check separately.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // symlink_status looks at the link and not at its target, so a link to a folder is listed
        // instead of being skipped.
        if (fs::is_directory(fs::symlink_status(entry.path()))) continue;
        auto name = entry.path().lexically_relative(root).string();
        if (fs::is_symlink(entry.path())) name += " -> " + fs::read_symlink(entry.path()).string();
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The installation is made once and shared, so the tests may read the prefix but should not change
// it.
class InstallRules : public ::testing::Test {
protected:
    // Only records the outcome. SetUp asserts on it, so after a failed installation each test
    // fails with the output of cmake in place of running its body.
    static void SetUpTestSuite() {
        home = new tc_test::TempDir;
        prefix = home->path() / "prefix";
        installed = run(std::string(TC_CMAKE) + " --install " + quoted(TC_BUILD_DIR) + " --prefix " + quoted(prefix));
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }
    void SetUp() override { ASSERT_EQ(installed.status, 0) << installed.output; }

    static inline tc_test::TempDir* home = nullptr;
    static inline fs::path prefix;
    static inline Ran installed;
};

TEST_F(InstallRules, PutExactlyTheProgramItsEntryIconsAndMetadataUnderThePrefix) {
    // Compares in both directions: nothing may be missing and nothing extra may be installed.
    EXPECT_EQ(files_under(prefix), expected_files());
    EXPECT_EQ(tc_test::read_file(prefix / "lib/mirelan/mirelan-install.json"),
              tallowcreek_desktop_lib::updates::marker_text(version));
    // The folder is one the program's own updates replace.
    auto own = tallowcreek_desktop_lib::updates::OwnFolder::open(prefix / "lib/mirelan");
    EXPECT_TRUE(own) << own.error();
    // The helper the program looks for beside itself before anywhere else runs from there, on
    // its own, and reports how the shell ended.
    auto helper = run(quoted(prefix / "lib/mirelan/tc_command_helper") + " /bin/sh -c 'exit 7' 3>&1");
    // The command sends descriptor 3 into the captured output as well. The shell inside prints
    // nothing itself, so both lines come from the helper, with the 7 taken from "exit 7".
    EXPECT_EQ(helper.output, "ready\nexit 7\n");
}

// Checks the text against this installation first, then lets the standard validators judge the
// format.
TEST_F(InstallRules, GiveAnEntryAndMetadataThatTheirCheckersPass) {
    const auto entry = prefix / ("share/applications/" + id + ".desktop");
    const auto text = tc_test::read_file(entry);
    // The line breaks on both sides demand a whole line, so "Name=" can't match inside
    // "GenericName=". The Exec line has to carry the temporary prefix, which is known only at
    // install time.
    for (const std::string& line : {"Exec=" + (prefix / "bin/mirelan").string(), "Icon=" + id,
                                    "StartupWMClass=" + id, "Name=" + std::string(config::product_name)})
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
    auto entry_check = run("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(entry_check.status, 0) << entry_check.output;
    // The validator can print warnings and still exit with 0, so its output has to be empty too.
    EXPECT_EQ(entry_check.output, "");

    const auto metainfo = prefix / ("share/metainfo/" + id + ".metainfo.xml");
    // Without network access the result doesn't depend on whether the addresses in the metadata
    // can be reached.
    auto metainfo_check = run("appstreamcli validate --no-net " + quoted(metainfo));
    EXPECT_EQ(metainfo_check.status, 0) << metainfo_check.output;
    const auto xml = tc_test::read_file(metainfo);
    EXPECT_NE(xml.find("<id>" + id + "</id>"), std::string::npos);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"), std::string::npos);
    // The tag is left open so that other attributes may follow the version.
    EXPECT_NE(xml.find("<release version=\"" + version + "\""), std::string::npos);
}

// The installed program, started by its link, shows its window under the class the entry
// names. It runs on a display, a session bus and a runtime folder of its own: its
// accessibility bus announces itself on the display and in the runtime folder, and must not
// reach the other tests' windows, nor another copy of the program take its place.
TEST_F(InstallRules, TheInstalledProgramStartsFromItsLink) {
    // The variable tells the two roles apart. The outer run starts this same test again with it
    // set, and the inner run skips this block; without it the test would start itself endlessly.
    if (!std::getenv("TC_OWN_DISPLAY")) {
        tc_test::TempDir runtime;
        // A runtime folder is expected to be accessible to its owner alone.
        fs::permissions(runtime.path(), fs::perms::owner_all);
        // Resolved here because inside the command /proc/self would be another process.
        const auto self = fs::read_symlink("/proc/self/exe");
        auto inside = run("TC_OWN_DISPLAY=1 XDG_RUNTIME_DIR=" + quoted(runtime.path()) +
                          " xvfb-run -a dbus-run-session -- " + quoted(self) +
                          " --gtest_filter=InstallRules.TheInstalledProgramStartsFromItsLink");
        EXPECT_EQ(inside.status, 0) << inside.output;
        // A filter that matches no test also exits with 0, so the count of one passed test is
        // checked as well. Renaming the test means changing the filter above.
        EXPECT_NE(inside.output.find("[  PASSED  ] 1 test."), std::string::npos) << inside.output;
        return;
    }
    tc_test::TempDir user;
    // The child becomes the program through execl and keeps its process id, so the id from fork
    // can be compared with the one the window reports.
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // Points the home and XDG folders into a temporary one, so the program neither reads nor
        // changes the settings of the person running the tests.
        setenv("HOME", user.str().c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            setenv(name, (user.str() + "/" + name).c_str(), 1);
        const std::string link = (prefix / "bin/mirelan").string();
        execl(link.c_str(), link.c_str(), "--url", "http://127.0.0.1:9/", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers or flushing
        // the buffers copied from the test process.
        _exit(127);
    }
    // /proc reports the executable with links resolved, so the expected path has to be resolved
    // too.
    const fs::path executable = fs::canonical(prefix / "lib/mirelan/tallowcreek-desktop");
    // A window whose class is the identifier, of the process started from the link.
    auto shown = [&] {
        auto tree = run("xwininfo -root -tree");
        std::istringstream lines(tree.output);
        for (std::string line; std::getline(lines, line);) {
            // Matches the first of the two class strings that xwininfo prints in parentheses; the
            // window id is the first word of such a line.
            if (line.find("(\"" + id + "\" ") == std::string::npos) continue;
            std::istringstream words(line);
            std::string window;
            words >> window;
            auto property = run("xprop -id " + window + " _NET_WM_PID").output;
            // xprop prints a line such as "_NET_WM_PID(CARDINAL) = 4321", and the number starts
            // two characters after the match. A window without the property has no "= " and is
            // passed over.
            auto equals = property.rfind("= ");
            if (equals != std::string::npos && std::atoi(property.c_str() + equals + 2) == program) return true;
        }
        return false;
    };
    bool seen = false;
    // Looks about every 200 ms for up to 60 s and stops at the first match. The result is kept
    // until the program has been ended.
    for (auto deadline = std::chrono::steady_clock::now() + 60s; !seen && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);
        seen = shown();
    }
    // With an error code, a program that has already gone gives an empty path and a failed check
    // instead of an exception that would skip the kill and the wait below.
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program) + "/exe", error), executable);
    kill(program, SIGTERM);
    // Collects the child. Until then its process id can't be reused, so the signal above can't
    // reach another process.
    waitpid(program, nullptr, 0);
    EXPECT_TRUE(seen);
}

// The package holds the same files under /usr; dpkg puts them into a throw-away root and takes
// every one of them away again.
TEST(Package, HoldsTheSameFilesUnderUsrAndRemovesThemAll) {
    // Builds the package in a temporary folder from the existing build, apart from the prefix that
    // the InstallRules tests share.
    tc_test::TempDir dir;
    auto made = run(std::string(TC_CPACK) + " -G DEB -B " + quoted(dir.path() / "out") + " --config " +
                    quoted(fs::path(TC_BUILD_DIR) / "CPackConfig.cmake"));
    ASSERT_EQ(made.status, 0) << made.output;
    const auto deb = dir.path() / "out" / ("mirelan_" + version + "_amd64.deb");
    ASSERT_TRUE(fs::exists(deb)) << made.output;

    auto contents = run("dpkg-deb --contents " + quoted(deb));
    ASSERT_EQ(contents.status, 0) << contents.output;
    std::vector<std::string> listed;
    std::istringstream lines(contents.output);
    for (std::string line; std::getline(lines, line);) {
        // The listing begins with the file mode, so a leading 'd' marks a folder.
        if (line.empty() || line.front() == 'd') continue;
        auto at = line.find("./usr/");
        ASSERT_NE(at, std::string::npos) << line;
        // Cuts the 6 characters of "./usr/": "./usr/bin/mirelan -> ../lib/..." becomes
        // "bin/mirelan -> ../lib/...", as in expected_files.
        listed.push_back(line.substr(at + 6));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected_files());
    auto depends = run("dpkg-deb --field " + quoted(deb) + " Depends");
    for (const char* needed : {"bubblewrap", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4"})
        EXPECT_NE(depends.output.find(needed), std::string::npos) << depends.output;

    // The checks on the package's contents have run by now; the skip leaves out just the
    // installation and removal.
    if (geteuid() != 0) GTEST_SKIP() << "dpkg needs root to install, even into a root of its own";
    const auto root = dir.path() / "root";
    // dpkg needs its database folders in the new root, and the empty status file says that no
    // package is installed there.
    fs::create_directories(root / "var/lib/dpkg/info");
    fs::create_directories(root / "var/lib/dpkg/updates");
    std::ofstream(root / "var/lib/dpkg/status");
    // None of the dependencies is in that empty database, so without this option dpkg would refuse
    // to configure the package.
    auto dpkg = "dpkg --root=" + quoted(root) + " --force-depends ";
    auto installed = run(dpkg + "--install " + quoted(deb));
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::vector<std::string> placed;
    // Files outside usr/ belong to dpkg's database. Dropping the 4 characters of "usr/" gives the
    // form of expected_files.
    for (const auto& file : files_under(root))
        if (file.starts_with("usr/")) placed.push_back(file.substr(4));
    EXPECT_EQ(placed, expected_files());

    auto removed = run(dpkg + "--remove mirelan");
    ASSERT_EQ(removed.status, 0) << removed.output;
    for (const auto& left : files_under(root)) {
        // Only dpkg's own records may remain, and no file among them may still carry the package's
        // name.
        EXPECT_TRUE(left.starts_with("var/lib/dpkg/")) << left;
        EXPECT_EQ(left.find("mirelan"), std::string::npos) << left;
    }
    // Needed besides the loop, because files_under doesn't show folders that were left empty.
    EXPECT_FALSE(fs::exists(root / "usr"));
}

}  // namespace
