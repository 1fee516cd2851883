#include "tallowcreek_desktop_lib/desk/station.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/keyring.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"

namespace {

using namespace tallowcreek_desktop_lib::desk;
using tc_agent::desk::Level;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

Link test_link(std::string key = "tck_secret") { return Link{"https://app.rota.test", "c1", "Desk", std::move(key)}; }

TEST(StationSave, WritesAPrivateFileInAPrivateFolderAndSaysWhereTheKeyIs) {
    tc_test::Rig rig;
    ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.saved.link = test_link(); }));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.station.save(rig.host));
    ASSERT_TRUE(rig.station.save(rig.host));
    std::string said = testing::internal::GetCapturedStderr();
    auto read = read_saved(tc_test::read_file(rig.file()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->link->key, "tck_secret");
    EXPECT_EQ(mode_of(rig.file()), 0600u);
    EXPECT_EQ(mode_of(rig.data), 0700u);
    // Once per process, however often the key is written.
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1);
}

TEST(StationSave, LeftoversOfAnInterruptedSaveDoNotStopTheNext) {
    tc_test::Rig rig;
    rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json.new", "{half");
    rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json.new-1-1", "{half");
    ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.saved.chosen = true; }));
    auto saved = rig.station.save(rig.host);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(read_saved(tc_test::read_file(rig.file()))->chosen);
    for (const auto& entry : std::filesystem::directory_iterator(rig.data))
        EXPECT_EQ(entry.path().filename(), "computer.json");
}

TEST(StationSave, FailuresAreSentences) {
    tc_test::Rig rig;
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directories(rig.file() / "inside");
    auto blocked = rig.station.save(rig.host);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("What you picked can't be saved on this computer: ", 0), 0u) << blocked.error();

    tc_test::Rig other;
    other.host.data_folder = []() -> platform::Expected<std::filesystem::path> {
        return std::unexpected(std::string("no data folder"));
    };
    EXPECT_EQ(other.station.save(other.host).error(), "no data folder");

    tc_test::Rig file_as_folder;
    file_as_folder.dir.write(".local/share", "a file");
    auto no_folder = file_as_folder.station.save(file_as_folder.host);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Not a directory");
}

TEST(StationWith, AClosureThatThrowsPoisonsTheState) {
    Station station;
    auto thrown = station.with([](Inner&) -> int { throw std::runtime_error("died"); });
    EXPECT_EQ(thrown.error(), "Something went wrong in the app. Try again.");
    EXPECT_EQ(station.with([](Inner&) { return 1; }).error(), "Something went wrong in the app. Try again.");
}

TEST(StationSave, ConcurrentSavesEndWithTheLastState) {
    tc_test::Rig rig;
    std::atomic<int> failed = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto changed = rig.station.with([&](Inner& inner) {
                    inner.saved.rules.folders.push_back({"/t" + std::to_string(t) + "/" + std::to_string(i), Level::look});
                });
                if (!changed || !rig.station.save(rig.host)) ++failed;
            }
        });
    threads.clear();
    EXPECT_EQ(failed, 0);
    auto last = rig.station.with([](Inner& inner) { return inner.saved; });
    auto on_disk = read_saved(tc_test::read_file(rig.file()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->rules.folders.size(), 1600u);
    EXPECT_EQ(*on_disk, *last);
}

Saved numbered(int n) {
    Saved saved;
    saved.chosen = n % 2 == 0;
    for (int i = 0; i <= n % 50; ++i) saved.rules.never.push_back("/never/" + std::to_string(n) + "/" + std::to_string(i));
    return saved;
}

TEST(StationSave, AKilledSaveLeavesOneWholeState) {
    tc_test::Rig rig;
    std::mt19937 random(20261231);
    for (int round = 0; round < 25; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int n = round * 1000;; ++n) {
                (void)rig.station.with([&](Inner& inner) { inner.saved = numbered(n); });
                (void)rig.station.save(rig.host);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 60000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (!std::filesystem::exists(rig.file())) continue;
        auto read = read_saved(tc_test::read_file(rig.file()));
        ASSERT_TRUE(read) << "round " << round << ": " << read.error();
        ASSERT_FALSE(read->rules.never.empty());
        std::string first = read->rules.never.front().string();
        int n = std::stoi(first.substr(7, first.find('/', 7) - 7));
        EXPECT_EQ(*read, numbered(n)) << "round " << round;
    }
}

class MemoryKeyring final : public Keyring {
public:
    bool answers = true;
    std::map<std::pair<std::string, std::string>, std::string> keys;
    bool store(const Link& link) override {
        if (!answers) return false;
        keys[{link.base, link.id}] = link.key;
        return true;
    }
    std::optional<std::string> find(const Link& link) override {
        auto found = keys.find({link.base, link.id});
        if (!answers || found == keys.end()) return std::nullopt;
        return found->second;
    }
    void remove(const Link& link) override { keys.erase({link.base, link.id}); }
};

TEST(StationKeyring, TheKeyLivesInTheKeyringAndTheFileHoldsAnEmptyKey) {
    tc_test::Rig rig;
    auto keyring = std::make_shared<MemoryKeyring>();
    rig.host.keyring = keyring;
    ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.saved.link = test_link(); }));
    ASSERT_TRUE(rig.station.save(rig.host));
    EXPECT_EQ(read_saved(tc_test::read_file(rig.file()))->link->key, "");
    EXPECT_EQ(keyring->keys.at({"https://app.rota.test", "c1"}), "tck_secret");

    tc_test::Rig again;
    again.host.keyring = keyring;
    std::filesystem::create_directories(again.data);
    std::filesystem::copy_file(rig.file(), again.file());
    EXPECT_TRUE(load(again.host, again.station));
    EXPECT_EQ(again.station.with([](Inner& inner) { return inner.saved.link->key; }).value(), "tck_secret");
}

TEST(StationKeyring, AKeyFromAnOlderFileMovesIntoTheKeyring) {
    tc_test::Rig rig;
    auto keyring = std::make_shared<MemoryKeyring>();
    rig.host.keyring = keyring;
    Saved old;
    old.link = test_link("tck_old");
    rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json", *write_saved(old));
    EXPECT_TRUE(load(rig.host, rig.station));
    EXPECT_EQ(keyring->keys.at({"https://app.rota.test", "c1"}), "tck_old");
    EXPECT_EQ(read_saved(tc_test::read_file(rig.file()))->link->key, "");
}

TEST(StationKeyring, AnEmptyKeyWithNoKeyringLeavesTheComputerUnlinked) {
    tc_test::Rig rig;
    Saved old;
    old.link = test_link("");
    rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json", *write_saved(old));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(rig.host, rig.station));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_FALSE(rig.station.with([](Inner& inner) { return inner.saved.link.has_value(); }).value());
}

struct LoadCase {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool linked;
    bool chosen;
    std::string said;  // what standard error gets ("" for nothing)
};

TEST(StationLoad, StartUpReadsWhatItCanAndSaysWhatItCannot) {
    const std::vector<LoadCase> cases = {
        {"missing file", std::nullopt, false, false, ""},
        {"only chosen", R"({"chosen": true})", false, true, ""},
        {"link without id", R"({"link":{"base":"https://app.rota.test"}})", false, false,
         "computer.json can't be read, so nothing is open: missing field `id`\n"},
        {"not UTF-8", "{\"chosen\":true,\"x\":\"\xff\"}", false, false, ""},
        {"workspace link", R"({"link":{"base":"https://app.rota.test","id":"1","name":"N","key":"k"}})", true, false, ""},
        {"local server link", R"({"link":{"base":"http://127.0.0.1:5173","id":"1","name":"N","key":"k"}})", true, false, ""},
        {"plain http elsewhere", R"({"link":{"base":"http://evil.test","id":"1","name":"N","key":"k"},"chosen":true})",
         false, true, "computer.json names a place that is not a workspace, so this computer is not linked.\n"},
        {"base with a path", R"({"link":{"base":"https://app.rota.test/x","id":"1","name":"N","key":"k"}})", false, false,
         "computer.json names a place that is not a workspace, so this computer is not linked.\n"},
    };
    for (const auto& c : cases) {
        tc_test::Rig rig;
        if (c.text) rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json", *c.text);
        testing::internal::CaptureStderr();
        bool linked = load(rig.host, rig.station);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linked, c.linked) << c.name;
        EXPECT_EQ(said, c.said) << c.name;
        auto saved = rig.station.with([](Inner& inner) { return inner.saved; }).value();
        EXPECT_EQ(saved.link.has_value(), c.linked) << c.name;
        EXPECT_EQ(saved.chosen, c.chosen) << c.name;
    }
}

// What stood at computer.json, kept aside by the first save after start.
std::vector<std::filesystem::path> kept_files(const std::filesystem::path& data) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        if (entry.path().filename().string().starts_with("computer-damaged-")) out.push_back(entry.path());
    return out;
}

TEST(StationLoad, WhatCannotBeReadStartsEmptyWithoutAHangAndIsKeptAsideBeforeTheNextSave) {
    struct OddCase {
        const char* name;
        std::function<void(const tc_test::Rig&)> make;
        std::string said;  // at start
        std::filesystem::file_type kept;
    };
    Saved linked;
    linked.link = test_link();
    linked.chosen = true;
    const std::string good = *write_saved(linked);
    const std::vector<OddCase> cases = {
        {"a FIFO", [](const tc_test::Rig& rig) { ASSERT_EQ(::mkfifo(rig.file().c_str(), 0600), 0); }, "",
         std::filesystem::file_type::fifo},
        {"a folder", [](const tc_test::Rig& rig) { std::filesystem::create_directories(rig.file() / "inside"); }, "",
         std::filesystem::file_type::directory},
        {"a link to a good file",
         [&](const tc_test::Rig& rig) {
             rig.dir.write("elsewhere.json", good);
             std::filesystem::create_symlink(rig.dir.path() / "elsewhere.json", rig.file());
         },
         "", std::filesystem::file_type::symlink},
        {"not UTF-8", [](const tc_test::Rig& rig) { rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json", "{\"x\":\"\xff\"}"); },
         "", std::filesystem::file_type::regular},
        {"a damaged record", [](const tc_test::Rig& rig) { rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json", "{\"chosen\": tru"); },
         "computer.json can't be read, so nothing is open: ", std::filesystem::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tc_test::Rig rig;
        std::filesystem::create_directories(rig.data);
        c.make(rig);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load(rig.host, rig.station));
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.substr(0, c.said.size()), c.said);
        EXPECT_EQ(said.empty(), c.said.empty()) << said;
        EXPECT_EQ(rig.station.with([](Inner& inner) { return inner.saved; }).value(), Saved{});

        // Linking saves; what stood there is kept under a name of its own, once.
        ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.saved.link = test_link("tck_new"); }));
        testing::internal::CaptureStderr();
        auto saved = rig.station.save(rig.host);
        ASSERT_TRUE(rig.station.save(rig.host));
        said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(saved) << saved.error();
        auto kept = kept_files(rig.data);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(std::filesystem::symlink_status(kept[0]).type(), c.kept);
        EXPECT_NE(said.find("so it is kept as " + kept[0].filename().string() + "."), std::string::npos) << said;
        EXPECT_EQ(std::filesystem::symlink_status(rig.file()).type(), std::filesystem::file_type::regular);
        EXPECT_EQ(read_saved(tc_test::read_file(rig.file()))->link->key, "tck_new");
        // Nothing was read or written through a link.
        if (std::filesystem::exists(rig.dir.path() / "elsewhere.json")) {
            EXPECT_EQ(tc_test::read_file(rig.dir.path() / "elsewhere.json"), good);
        }
    }
}

// Root reads a file of any mode, so this one only shows something when run as a person.
TEST(StationLoadAsAPerson, AFileThisUserMayNotReadStartsEmptyAndIsKeptAside) {
    if (::getuid() == 0) GTEST_SKIP() << "root reads every file";
    tc_test::Rig rig;
    Saved linked;
    linked.link = test_link();
    rig.dir.write(".local/share/org.tallowcreek.desktop/computer.json", *write_saved(linked));
    ::chmod(rig.file().c_str(), 0);
    const auto size = std::filesystem::file_size(rig.file());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(rig.host, rig.station));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rig.station.with([](Inner& inner) { return inner.saved; }).value(), Saved{});
    ASSERT_TRUE(rig.station.with([](Inner& inner) { inner.saved.chosen = true; }));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.station.save(rig.host));
    testing::internal::GetCapturedStderr();
    auto kept = kept_files(rig.data);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(mode_of(kept[0]), 0u);
    EXPECT_EQ(std::filesystem::file_size(kept[0]), size);
    EXPECT_TRUE(read_saved(tc_test::read_file(rig.file()))->chosen);
}

TEST(StationLoadAsAPerson, RunsAsAUserWithoutRoot) {
    if (::getuid() != 0) GTEST_SKIP() << "already running as a person";
    auto self = std::filesystem::read_symlink("/proc/self/exe").native();
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR=/tmp ";
    const std::string filter = " --gtest_filter=StationLoadAsAPerson.AFileThisUserMayNotReadStartsEmptyAndIsKeptAside";
    // Passed, not skipped: the user really could not read the file.
    EXPECT_EQ(std::system((as_nobody + self + filter + " | grep -qx '\\[  PASSED  \\] 1 test\\.'").c_str()), 0);
}

}  // namespace

namespace {

TEST(StationDesk, CarriesThisRunsChoicesAndAlwaysRefusesTheAppsOwnFolders) {
    tc_test::Rig rig;
    // Folders in plain sight, so that only the never list can keep them shut.
    rig.data = rig.dir.mkdir("appdata");
    rig.config = rig.dir.mkdir("appconfig");
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        // The person opened the whole home folder, which holds the app's folders too.
        inner.saved.rules.folders = {{rig.dir.path(), Level::full}};
        inner.saved.rules.never = {"/somewhere"};
        inner.saved.rules.skip = false;
        inner.skip = true;
        inner.limits = {Level::full, true, false};
    }));
    auto desk = rig.station.desk(rig.host);
    ASSERT_TRUE(desk) << desk.error();
    EXPECT_TRUE(desk->rules.skip);
    EXPECT_EQ(desk->rules.never, (std::vector<std::filesystem::path>{"/somewhere", rig.data, rig.config}));
    EXPECT_EQ(desk->earlier, rig.data / "earlier-versions");
    EXPECT_EQ(desk->scratch, rig.data / "scratch");
    EXPECT_EQ(desk->limits, (tc_agent::desk::Limits{Level::full, true, false}));
    rig.dir.write("appdata/computer.json", "{}");
    EXPECT_FALSE(desk->cover(rig.data / "computer.json"));
    EXPECT_FALSE(desk->cover(rig.config));
    rig.dir.write("notes.txt", "x");
    EXPECT_TRUE(desk->cover(rig.dir.path() / "notes.txt"));

    rig.host.config_folder = []() -> platform::Expected<std::filesystem::path> {
        return std::unexpected(std::string("no config folder"));
    };
    EXPECT_EQ(rig.station.desk(rig.host).error(), "no config folder");
}

}  // namespace
