/*
 * Tests opening and creating paths below an open folder without passing through a link. The same
 * tests run twice, with the step-by-step walk switched off and on, so both ways must give the same
 * results and error codes. They build real folders and links in a temporary folder and look at the
 * returned descriptors.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tc_agent/util/reach.hpp"

namespace fs = std::filesystem;
using namespace tc_agent;

namespace {

class Reach : public ::testing::TestWithParam<bool> {
protected:
    // The switch outlives the fixture, so the destructor sets it back to false; otherwise later
    // tests in the same process would run in the mode chosen here.
    Reach() { util::set_step_by_step_for_tests(GetParam()); }
    ~Reach() override { util::set_step_by_step_for_tests(false); }

    tc_test::TempDir dir;
};

}  // namespace

TEST_P(Reach, OpensOnlyWhatLiesBelowThroughNoLink) {
    dir.write("top/a/b/file.txt", "inside");
    dir.write("outside/file.txt", "outside");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "top/a/link");
    fs::create_symlink(dir.path() / "outside/file.txt", dir.path() / "top/a/file-link");
    util::Fd top(::open((dir.path() / "top").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    struct Case {
        const char* rel;
        int flags;
        int error;  // 0: opened
    };
    // A link anywhere in the path gives ELOOP, even as the last part and even with O_PATH, which
    // could otherwise open the link itself. Dot and dot-dot parts give EXDEV although they would
    // stay inside. Doubled slashes are accepted, and an empty path opens the top folder.
    const Case cases[] = {
        {"a/b/file.txt", O_RDONLY, 0},
        {"a//b/file.txt", O_RDONLY, 0},
        {"", O_RDONLY | O_DIRECTORY, 0},
        {"a/link/file.txt", O_RDONLY, ELOOP},
        {"a/link", O_RDONLY | O_DIRECTORY, ELOOP},
        {"a/link", O_PATH, ELOOP},
        {"a/file-link", O_RDONLY, ELOOP},
        {"a/file-link", O_PATH, ELOOP},
        {"a/../a/b/file.txt", O_RDONLY, EXDEV},
        {"a/./b/file.txt", O_RDONLY, EXDEV},
        {"a/missing/file.txt", O_RDONLY, ENOENT},
        {"a/b/file.txt/x", O_RDONLY, ENOTDIR},
    };
    for (const auto& c : cases) {
        auto opened = util::open_beneath(top.get(), c.rel, c.flags);
        if (c.error == 0) {
            EXPECT_TRUE(opened) << c.rel << ": " << opened.error().message();
        } else {
            ASSERT_FALSE(opened) << c.rel;
            EXPECT_EQ(opened.error().value(), c.error) << c.rel << ": " << opened.error().message();
        }
    }
    EXPECT_TRUE(util::open_exact((dir.path() / "top/a/b/file.txt").native()));
    EXPECT_EQ(util::open_exact((dir.path() / "top/a/link/file.txt").native()).error().value(), ELOOP);
}

TEST_P(Reach, PathsLongerThanTheSystemTakesAreWalkedInPieces) {
    const std::string name(200, 'n');
    util::Fd top(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string rel;
    // Thirty names of 200 bytes with 29 slashes make 6,029 bytes, beyond Linux's 4,096-byte path
    // limit, though each name is within the usual 255.
    for (int i = 0; i < 30; ++i) rel += (rel.empty() ? "" : "/") + name;
    auto made = util::make_beneath(top.get(), rel);
    ASSERT_TRUE(made) << made.error().message();
    // If openat fails it returns -1, and closing that fails too, so one check covers both calls.
    ASSERT_EQ(::close(::openat(made->get(), "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);

    auto opened = util::open_beneath(top.get(), rel + "/deep.txt");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(S_ISREG(opened->st.st_mode));
    // Made again, nothing changes; made through a link, nothing is made.
    EXPECT_TRUE(util::make_beneath(top.get(), rel));
    fs::create_directory_symlink(dir.path(), dir.path() / "loop");
    // The link leads back to the temporary folder, so following it would create new there, which
    // the next check looks for.
    EXPECT_EQ(util::make_beneath(top.get(), "loop/new").error().value(), ELOOP);
    EXPECT_FALSE(fs::exists(dir.path() / "new"));
    std::error_code ignored;
    fs::remove_all(dir.path() / name, ignored);
}

// The parameter false is the openat2 run and true the step-by-step one; the names show up in the
// test names.
INSTANTIATE_TEST_SUITE_P(Walks, Reach, ::testing::Values(false, true),
                         [](const auto& walk) { return walk.param ? "StepByStep" : "Openat2"; });
