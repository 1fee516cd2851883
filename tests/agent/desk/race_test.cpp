// Every operation of the desk and of the set-up reader, run in a loop while another thread
// swaps a folder inside the opened folder with a link to a folder outside it, as a process of
// the same user could. No answer may carry an outside name or content, and nothing outside
// may change. Run as root and, through setpriv, as a user without root, whose permission
// paths differ.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/as_person.hpp"
#include "support/temp_dir.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/scan/scan.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/sha256.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;
using namespace tc_agent::desk;

namespace {

constexpr int most_tries = 2000;
constexpr auto longest_attack = std::chrono::milliseconds(700);
// Anything of the outside folder that could show up in an answer.
const char* const outside_marks[] = {"OUTSIDE", "outside-name", "Private"};

// Names, kinds, modes and bytes of a tree, links not followed.
std::string fingerprint(const fs::path& top) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) what += ":" + tc_test::read_file(it->path());
        seen[fs::relative(it->path(), top).native()] = what;
    }
    std::string all;
    for (const auto& [name, what] : seen) all += name + "\n" + what + "\n";
    return util::sha256_hex(all);
}

// Exchanges two names as fast as it can until dropped, then leaves the real folder in place.
class Swapper {
public:
    Swapper(fs::path folder, fs::path link)
        : folder_(std::move(folder)), link_(std::move(link)), thread_([this](std::stop_token stop) {
              while (!stop.stop_requested())
                  ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
          }) {}
    ~Swapper() {
        thread_.request_stop();
        thread_.join();
        if (fs::is_symlink(folder_)) ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    }

private:
    fs::path folder_, link_;
    std::jthread thread_;
};

class Race : public ::testing::TestWithParam<bool> {
protected:
    Race()
        : home(dir.mkdir("home")),
          work(dir.mkdir("home/Work")),
          inner(dir.mkdir("home/Work/inner")),
          outside(dir.mkdir("home/Private")),
          home_env("HOME", home.c_str()),
          data_env("XDG_DATA_HOME", dir.mkdir("data").c_str()) {
        for (const auto& [folder, mark] : {std::pair{inner, std::string("inside")}, {outside, "OUTSIDE"}}) {
            dir.write(fs::relative(folder / "inside.txt", dir.path()), mark + " A\n");
            dir.write(fs::relative(folder / "sub/inside.txt", dir.path()), mark + " A\n");
            dir.write(fs::relative(folder / "m.txt", dir.path()), mark + "\n");
            dir.write(fs::relative(folder / "victim.txt", dir.path()), mark + "\n");
        }
        dir.write("home/Private/outside-name.txt", "OUTSIDE\n");
        dir.write("home/Work/a.txt", "a\n");
        dir.write("home/Work/b.txt", "b\n");
        dir.mkdir("home/Work/copies");
        dir.mkdir("home/Work/moved");
        fs::create_directory_symlink(outside, work / ".swap");
        inner_fd = util::Fd(::open(inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        work_fd = util::Fd(::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        desk.rules.folders = {{work, Level::full}};
        desk.limits = {Level::full, false, false};
        desk.earlier = dir.path() / "data/earlier";
        util::set_step_by_step_for_tests(GetParam());
        before = fingerprint(outside);
    }
    ~Race() override { util::set_step_by_step_for_tests(false); }

    // Runs `attempt` in a loop under attack; each attempt gives the text it answered with and
    // whether it went through. Some attempts must go through, or the attack proved nothing.
    void attack(const std::function<std::pair<bool, std::string>()>& attempt) {
        int through = 0;
        std::string last;
        {
            Swapper swapper(inner, work / ".swap");
            // A loaded machine lets few attempts through while the swapping runs; the attack goes
            // on a little longer until some have, so that it always proves something.
            auto start = std::chrono::steady_clock::now();
            for (int i = 0;; ++i) {
                auto spent = std::chrono::steady_clock::now() - start;
                if (spent > longest_attack * 8 || ((i >= most_tries || spent > longest_attack) && through >= 3)) break;
                auto [went, text] = attempt();
                through += went;
                last = text;
                for (const char* mark : outside_marks) ASSERT_EQ(text.find(mark), std::string::npos) << text;
            }
        }
        EXPECT_GT(through, 0) << "the last answer: " << last;
        EXPECT_EQ(fingerprint(outside), before);
    }

    // Plans, then carries out, as the desktop does between the person's answer and the run.
    std::pair<bool, std::string> go(const Call& what) {
        auto plan = desk.plan(what);
        if (!plan) return {false, plan.error().message()};
        auto answer = desk.run(what, *plan, cancel);
        if (!answer) return {false, answer.error().message()};
        return {true, answer->dump()};
    }

    // The real inner folder, wherever it is now: the test tidies up through it, never by a name.
    void put_inside(const char* name, const char* text) const {
        util::Fd fd(::openat(inner_fd.get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.get(), text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    }

    tc_test::TempDir dir;
    fs::path home, work, inner, outside;
    tc_test::ScopedEnv home_env, data_env;
    util::Fd inner_fd, work_fd;
    Desk desk;
    std::atomic<bool> cancel{false};
    std::string before;
};

}  // namespace

TEST_P(Race, LookingNeverShowsWhatIsOutside) {
    attack([&] { return go(call::Read{(inner / "inside.txt").native(), 0}); });
    attack([&] { return go(call::List{inner.native()}); });
    attack([&] { return go(call::Find{work.native(), "txt", ""}); });
    attack([&] { return go(call::Find{work.native(), "", "A"}); });
}

TEST_P(Race, ChangingNeverReachesOutside) {
    attack([&] {
        auto made = go(call::Write{(inner / "new.txt").native(), "new\n", false});
        ::unlinkat(inner_fd.get(), "new.txt", 0);
        return made;
    });
    attack([&] {
        // The words are in both files, so an edit that went through the link would change the outside one.
        bool has_a = tc_test::read_file(fs::path("/proc/self/fd") / std::to_string(inner_fd.get()) / "inside.txt")
                         .find('A') != std::string::npos;
        return go(call::Edit{(inner / "inside.txt").native(), has_a ? "A" : "B", has_a ? "B" : "A"});
    });
    attack([&] {
        auto made = go(call::Folder{(inner / "made/deeper").native()});
        ::unlinkat(inner_fd.get(), "made/deeper", AT_REMOVEDIR);
        ::unlinkat(inner_fd.get(), "made", AT_REMOVEDIR);
        return made;
    });
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "data/earlier"))
        EXPECT_EQ(tc_test::read_file(entry.path()).find("OUTSIDE"), std::string::npos);
}

TEST_P(Race, CopiesTakeAndPutNothingOutside) {
    attack([&] {
        auto copied = go(call::Copy{(inner / "inside.txt").native(), (work / "copies/c.txt").native()});
        copied.second += tc_test::read_file(work / "copies/c.txt");
        fs::remove(work / "copies/c.txt");
        return copied;
    });
    attack([&] {
        auto copied = go(call::Copy{inner.native(), (work / "copies/d").native()});
        if (fs::exists(work / "copies/d"))
            for (const auto& entry : fs::recursive_directory_iterator(work / "copies/d"))
                if (entry.is_regular_file()) copied.second += tc_test::read_file(entry.path());
        fs::remove_all(work / "copies/d");
        return copied;
    });
    attack([&] {
        auto copied = go(call::Copy{(work / "a.txt").native(), (inner / "x.txt").native()});
        ::unlinkat(inner_fd.get(), "x.txt", 0);
        return copied;
    });
}

TEST_P(Race, MovesAndDeletesTouchNothingOutside) {
    attack([&] {
        auto moved = go(call::Move{(inner / "m.txt").native(), (work / "moved/m.txt").native()});
        moved.second += tc_test::read_file(work / "moved/m.txt");
        ::renameat(AT_FDCWD, (work / "moved/m.txt").c_str(), inner_fd.get(), "m.txt");
        return moved;
    });
    attack([&] {
        auto moved = go(call::Move{(work / "b.txt").native(), (inner / "b.txt").native()});
        ::renameat(inner_fd.get(), "b.txt", work_fd.get(), "b.txt");
        return moved;
    });
    attack([&] {
        auto deleted = go(call::Delete{(inner / "victim.txt").native()});
        put_inside("victim.txt", "inside\n");
        return deleted;
    });
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "data/Trash/files"))
        EXPECT_EQ(tc_test::read_file(entry.path()).find("OUTSIDE"), std::string::npos);
}

TEST_P(Race, TheSetUpReaderReadsAndWalksOnlyWhatIsInside) {
    auto policy = scan::grant(work);
    ASSERT_TRUE(policy);
    attack([&] {
        auto read = scan::read(*policy, "inner/inside.txt");
        if (!read) return std::pair{false, read.error().message()};
        return std::pair{true, read->bytes};
    });
    attack([&] {
        auto listed = scan::walk(*policy);
        std::string text;
        for (const auto& [rel, size] : listed->files) text += rel + "\n";
        return std::pair{true, text};
    });
}

INSTANTIATE_TEST_SUITE_P(Walks, Race, ::testing::Values(false, true),
                         [](const auto& walk) { return walk.param ? "StepByStep" : "Openat2"; });

// Root reads everything, so the same attacks again as a user without root.
TEST(RaceAsAPerson, TheFenceHoldsWithoutRoot) {
    as_person::run_all_again("Walks/Race.*", " --gtest_brief=1");
}
