#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tc_agent/scan/scan.hpp"

namespace fs = std::filesystem;
namespace scan = tc_agent::scan;
using tc_agent::paths::Denied;

namespace {

const Denied secret_refusal =
    Denied::say("That looks like a file of passwords or keys. It is never read and never leaves this computer.");

// A home folder and a work folder inside it, with HOME pointed there, so that the system
// folder rules see the tree as the person's own.
class ScanTest : public ::testing::Test {
protected:
    tc_test::TempDir tmp;
    fs::path home = tmp.mkdir("home");
    tc_test::ScopedEnv env{"HOME", home.c_str()};
    fs::path work = tmp.mkdir("home/work");

    void touch(const std::string& rel, const std::string& content = "x") const { tmp.write("home/work/" + rel, content); }

    tc_agent::policy::ResolvedPolicy granted() const {
        auto policy = scan::grant(work);
        EXPECT_TRUE(policy.has_value());
        return policy.value_or(tc_agent::policy::ResolvedPolicy{});
    }

    std::vector<std::string> listed() const {
        auto listing = scan::walk(granted());
        EXPECT_TRUE(listing.has_value());
        std::vector<std::string> rels;
        if (listing)
            for (const auto& [rel, size] : listing->files) rels.push_back(rel);
        return rels;
    }
};

TEST_F(ScanTest, GrantIsALookOnlyPolicyOfTheResolvedFolder) {
    fs::create_directory_symlink(work, home / "link");
    auto policy = scan::grant(home / "link");
    ASSERT_TRUE(policy.has_value());
    ASSERT_EQ(policy->folders.size(), 1u);
    EXPECT_EQ(policy->folders[0].path, work);
    EXPECT_EQ(policy->folders[0].name, work.string());
    EXPECT_EQ(policy->folders[0].level, tc_agent::desk::Level::look);
    EXPECT_TRUE(policy->blocked.empty());
    EXPECT_EQ(policy->max_bytes, 41'943'040u);

    touch("Sheet.numbers");
    auto refused = scan::read(*policy, "Sheet.numbers");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "The assistant can only read and save these file types: xlsx, xlsm, csv, tsv, pdf, docx, eml, txt, md, "
              "text, jpg, jpeg, png, webp, gif, heic, heif.");
}

TEST_F(ScanTest, GrantRefusals) {
    touch("file.txt");
    fs::create_symlink(home / "missing", home / "dangling");
    tmp.mkdir("home/Library");
    struct Case {
        fs::path path;
        Denied denied;
    } cases[] = {
        {home / "nothing", Denied::not_found()},
        {home / "dangling", Denied::not_found()},
        {work / "file.txt", Denied::not_folder()},
        {home / "Library", Denied::system_folder()},
        {"/usr", Denied::system_folder()},
        {home / ".config", Denied::not_found()},
    };
    for (const auto& c : cases) {
        auto policy = scan::grant(c.path);
        ASSERT_FALSE(policy.has_value()) << c.path;
        EXPECT_EQ(policy.error(), c.denied) << c.path;
    }
    tmp.mkdir("home/.config");
    EXPECT_EQ(scan::grant(home / ".config").error(), Denied::system_folder());
}

TEST_F(ScanTest, WalkOrderAndSkips) {
    for (const char* rel : {"b.txt", "A.txt", ".hidden", "sub/c.txt", "node_modules/x.js", "Library/y.txt",
                            "PROGRAM files/z.txt", "__macosx/m.txt", ".git/config", "$Recycle.Bin/r.txt",
                            "sub/deeper/d.pdf", "sub/b/e.md", "a.sub/f.txt", "bad\xff.txt"})
        touch(rel);
    tmp.mkdir("home/work/empty");
    tmp.mkdir("home/elsewhere");
    tmp.write("home/elsewhere/outside.txt");
    fs::create_directory_symlink(home / "elsewhere", work / "linked");
    fs::create_symlink(work / "b.txt", work / "link.txt");
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);

    EXPECT_EQ(listed(), (std::vector<std::string>{"A.txt", "b.txt", "bad\xef\xbf\xbd.txt", "a.sub/f.txt", "sub/c.txt",
                                                   "sub/b/e.md", "sub/deeper/d.pdf"}));
}

TEST_F(ScanTest, WalkGivesNamesPathsAndSizes) {
    touch("sub/data.csv", std::string(1234, 'a'));
    touch("id_rsa", "key");
    auto listing = scan::walk(granted());
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->name, "work");
    EXPECT_EQ(listing->path, work.string());
    EXPECT_FALSE(listing->truncated);
    // Key files are listed; reading them is what is refused.
    using File = std::pair<std::string, std::uint64_t>;
    EXPECT_EQ(listing->files, (std::vector<File>{{"id_rsa", 3}, {"sub/data.csv", 1234}}));
}

TEST_F(ScanTest, WalkStopsAtFiveThousandFiles) {
    // 1,000 files at the top and the rest one folder down, so the limit falls in the subfolder.
    auto make = [&](int count) {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, i < 1000 ? "f%04d.txt" : "sub/f%04d.txt", i);
            touch(name, "");
        }
    };
    make(5000);
    auto all = scan::walk(granted());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->files.size(), 5000u);
    EXPECT_FALSE(all->truncated);

    touch("sub/f5000.txt", "");
    auto cut = scan::walk(granted());
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->files.size(), 5000u);
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->files.front().first, "f0000.txt");
    EXPECT_EQ(cut->files.back().first, "sub/f4999.txt");
}

TEST_F(ScanTest, ManyFoldersDoNotCountTowardsTheLimit) {
    for (int i = 0; i < 5100; ++i) tmp.mkdir("home/work/d" + std::to_string(i));
    touch("d5099/last.txt");
    EXPECT_EQ(listed(), std::vector<std::string>{"d5099/last.txt"});
}

TEST_F(ScanTest, WideAndDeepTreesAreWalkedWhole) {
    // Each level holds the next level and a side folder with one file, so every level's
    // folder stays open while the walk goes down: more than the walk keeps open at once.
    std::string level;
    std::vector<std::string> expect;
    for (int i = 0; i < 300; ++i) {
        touch(level + "z/f.txt");
        expect.push_back(level + "z/f.txt");
        level += "a/";
    }
    std::reverse(expect.begin(), expect.end());
    EXPECT_EQ(listed(), expect);
}

// Everything below an open folder, removed through descriptors: paths here may be longer
// than the system takes whole.
void remove_below(int folder) {
    int copy = ::dup(folder);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (inner < 0) continue;
        remove_below(inner);
        ::close(inner);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

TEST_F(ScanTest, LongNamesDeepDownAreWalkedWhole) {
    // 300 levels of 14-character names: the relative paths pass 4,096 bytes, and the walk
    // has to open the deep levels again from further up.
    const std::string name(14, 'n');
    std::vector<std::string> expect;
    std::string level;
    int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(::mkdirat(fd, "z", 0700), 0);
        int side = ::openat(fd, "z", O_RDONLY | O_DIRECTORY);
        ::close(::openat(side, "f.txt", O_WRONLY | O_CREAT, 0600));
        ::close(side);
        expect.push_back(level + "z/f.txt");
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        level += name + "/";
    }
    ::close(fd);
    std::reverse(expect.begin(), expect.end());
    EXPECT_EQ(listed(), expect);
    EXPECT_GT(expect.front().size(), 4096u);

    int top = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
    remove_below(top);
    ::close(top);
}

// A chain of folders deeper than any path the system takes whole, built and removed
// through descriptors.
class DeepChain {
public:
    DeepChain(const fs::path& top, int depth) : top_(top), depth_(depth) {
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < depth; ++i) {
            ::mkdirat(fd, "d", 0700);
            int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        ::close(::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0600));
        ::close(fd);
    }
    ~DeepChain() {
        // Lift the chain one level at a time: the second level takes the first one's place.
        int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < depth_; ++i) {
            int first = ::openat(top, "d", O_RDONLY | O_DIRECTORY);
            ::unlinkat(first, "bottom.txt", 0);
            ::renameat(first, "d", top, "next");
            ::close(first);
            ::unlinkat(top, "d", AT_REMOVEDIR);
            ::renameat(top, "next", top, "d");
        }
        ::unlinkat(top, "d", AT_REMOVEDIR);
        ::close(top);
    }

private:
    fs::path top_;
    int depth_;
};

TEST_F(ScanTest, AVeryDeepChainIsWalked) {
    // Deeper than the longest path the system opens whole (4,096 bytes).
    const int depth = 2'500;
    DeepChain chain(work, depth);
    auto listing = scan::walk(granted());
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->files.size(), 1u);
    std::string expect;
    for (int i = 0; i < depth; ++i) expect += "d/";
    EXPECT_EQ(listing->files[0].first, expect + "bottom.txt");
}

TEST_F(ScanTest, WalkRefusals) {
    EXPECT_EQ(scan::walk({}).error(), Denied::not_shared());
    auto policy = granted();
    fs::remove(work);
    EXPECT_EQ(scan::walk(policy).error(), Denied::not_found());
}

TEST_F(ScanTest, ReadRefusesPathsThatLeaveTheFolder) {
    touch("sub/c.txt", "c");
    touch("a.txt", "a");
    auto policy = granted();
    for (const char* rel : {"", "../work/a.txt", "..", "sub/../a.txt", "sub//c.txt", "sub/", "/sub/c.txt",
                            "sub\\c.txt", "\\a.txt", "./a.txt", "sub/./c.txt", "a.txt/"}) {
        auto bytes = scan::read(policy, rel);
        ASSERT_FALSE(bytes.has_value()) << rel;
        EXPECT_EQ(bytes.error(), Denied::not_shared()) << rel;
    }
    EXPECT_EQ(scan::read({}, "a.txt").error(), Denied::not_shared());
}

TEST_F(ScanTest, ReadRefusesFilesOfPasswordsAndKeys) {
    touch("notes.txt", "bank password: a1\nmail pin = 1234\n");
    touch("sub/keys.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    auto policy = granted();
    // By name, before the disk is looked at: none of these exist.
    for (const char* rel : {"id_rsa", "sub/.env", ".env.local", "sub/my passwords.txt", "vault.kdbx"})
        EXPECT_EQ(scan::read(policy, rel).error(), secret_refusal) << rel;
    // By content, because what is read leaves the computer.
    EXPECT_EQ(scan::read(policy, "notes.txt").error(), secret_refusal);
    EXPECT_EQ(scan::read(policy, "sub/keys.txt").error(), secret_refusal);
}

TEST_F(ScanTest, ReadGivesTheBytesAndTheirDigest) {
    touch("sub/c.txt", "abc");
    touch("empty.txt", "");
    touch("Prices.XLSX", "not really a spreadsheet");
    auto policy = granted();
    auto c = scan::read(policy, "sub/c.txt");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->rel, "sub/c.txt");
    EXPECT_EQ(c->bytes, "abc");
    EXPECT_EQ(c->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto empty = scan::read(policy, "empty.txt");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(scan::read(policy, "Prices.XLSX").has_value());
}

TEST_F(ScanTest, ReadChecksWhatThePathLeadsTo) {
    tmp.write("home/outside.txt", "o");
    fs::create_symlink(home / "outside.txt", work / "out.txt");
    tmp.mkdir("home/work/folder.txt");
    auto policy = granted();
    EXPECT_EQ(scan::read(policy, "out.txt").error(), Denied::not_shared());
    EXPECT_EQ(scan::read(policy, "missing.txt").error(), Denied::not_found());
    EXPECT_EQ(scan::read(policy, "folder.txt").error(), Denied::not_file());
}

TEST_F(ScanTest, ReadUpToFortyMebibytes) {
    const std::uint64_t limit = 41'943'040;
    for (auto [name, size] : {std::pair{"fits.txt", limit}, std::pair{"over.txt", limit + 1}}) {
        touch(name, "");
        ASSERT_EQ(::truncate((work / name).c_str(), static_cast<off_t>(size)), 0);
    }
    auto policy = granted();
    auto fits = scan::read(policy, "fits.txt");
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(fits->bytes.size(), limit);
    auto over = scan::read(policy, "over.txt");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), Denied::too_big(41, 40));
}

}  // namespace
