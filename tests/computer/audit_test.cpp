#include "tallowcreek_desktop_lib/computer/audit.hpp"

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <thread>

#include "rig.hpp"
#include "tc_agent/audit/audit_queue.hpp"

namespace {

using tallowcreek_desktop_lib::computer::audit;
using tallowcreek_desktop_lib::computer::device_name;

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

struct Writer : testing::Test {
    tc_test::Rig rig;
    tc_test::ScopedEnv computer{"COMPUTERNAME", "desk-7"};
};

TEST_F(Writer, TheFirstEntryOpensAPrivateLogAndLaterOnesReuseIt) {
    ASSERT_TRUE(audit(rig.host, "computer_linked", {{"as", "Anna"}}));
    EXPECT_EQ(mode_of(rig.log()), 0600u);
    EXPECT_EQ(mode_of(rig.log().parent_path()), 0700u);
    EXPECT_EQ(mode_of(rig.data), 0700u);
    // A line added behind the writer's back is not read again while the log stays open.
    { std::ofstream(rig.log(), std::ios::app) << "not an entry\n"; }
    ASSERT_TRUE(audit(rig.host, "computer_unlinked", nlohmann::json::object()));
    std::ifstream in(rig.log());
    std::string first, middle, last;
    std::getline(in, first);
    std::getline(in, middle);
    std::getline(in, last);
    auto one = tc_agent::audit::read_line(first);
    auto two = tc_agent::audit::read_line(last);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->seq, 0u);
    EXPECT_EQ(one->device, "desk-7");
    EXPECT_EQ(one->data, nlohmann::json({{"as", "Anna"}}));
    EXPECT_EQ(two->seq, 1u);
    EXPECT_EQ(two->prev, one->hash);
}

TEST_F(Writer, AVanishedLogStartsAgainFromTheBeginning) {
    ASSERT_TRUE(audit(rig.host, "a", nlohmann::json::object()));
    ASSERT_TRUE(audit(rig.host, "b", nlohmann::json::object()));
    std::filesystem::remove(rig.log());
    ASSERT_TRUE(audit(rig.host, "c", nlohmann::json::object()));
    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "c");
    EXPECT_EQ(entries[0].seq, 0u);
    EXPECT_EQ(entries[0].prev, std::string(tc_agent::audit::zero_hash));
}

TEST_F(Writer, ADamagedLogIsKeptAsideByteForByteAndTheNewLogSaysWhy) {
    // Written by an earlier run, then changed by hand.
    {
        auto queue = tc_agent::audit::AuditQueue::open(rig.log(), "old");
        ASSERT_TRUE(queue);
        ASSERT_TRUE(queue->append("file_read", {{"file", "a.txt"}}));
        ASSERT_TRUE(queue->append("file_read", {{"file", "b.txt"}}));
    }
    std::string text = tc_test::read_file(rig.log());
    text.replace(text.find("a.txt"), 5, "z.txt");
    { std::ofstream(rig.log(), std::ios::binary | std::ios::trunc) << text; }

    ASSERT_TRUE(audit(rig.host, "step", {{"answer", "looked"}}));

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(rig.log().parent_path()))
        if (entry.path() != rig.log()) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    std::string name = kept[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("device-damaged-[0-9]+\\.jsonl"))) << name;
    EXPECT_EQ(tc_test::read_file(kept[0]), text);

    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].seq, 0u);
    EXPECT_EQ(entries[0].kind, "log_restarted");
    EXPECT_EQ(entries[0].data["kept_as"], name);
    EXPECT_EQ(entries[0].data["sha256"], sha256_hex(text));
    EXPECT_FALSE(entries[0].data["why"].get<std::string>().empty());
    EXPECT_EQ(entries[1].seq, 1u);
    EXPECT_EQ(entries[1].kind, "step");
    EXPECT_EQ(mode_of(rig.log()), 0600u);
    EXPECT_TRUE(tc_agent::audit::AuditQueue::open(rig.log(), "x"));
}

TEST(AuditDevice, ComesFromComputernameThenHostnameThenAWord) {
    struct Case {
        const char* computername;
        const char* hostname;
        const char* device;
    };
    const Case cases[] = {
        {"desk-7", "host-1", "desk-7"},
        {nullptr, "host-1", "host-1"},
        {"\xff\xfe", "host-1", "host-1"},
        {nullptr, nullptr, "this computer"},
    };
    for (const auto& c : cases) {
        tc_test::ScopedEnv computer("COMPUTERNAME", c.computername);
        tc_test::ScopedEnv host("HOSTNAME", c.hostname);
        EXPECT_EQ(device_name(), c.device);
        tc_test::Rig rig;
        ASSERT_TRUE(audit(rig.host, "a", nlohmann::json::object()));
        EXPECT_EQ(rig.entries().at(0).device, c.device);
    }
}

TEST_F(Writer, ConcurrentWritersGetConsecutiveNumbers) {
    std::vector<std::jthread> threads;
    std::atomic<int> failed = 0;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                if (!audit(rig.host, "step", {{"thread", t}, {"i", i}})) ++failed;
        });
    threads.clear();
    EXPECT_EQ(failed, 0);
    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 800u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].seq, i);
        if (i > 0) {
            EXPECT_EQ(entries[i].prev, entries[i - 1].hash);
        }
    }
    EXPECT_TRUE(tc_agent::audit::AuditQueue::open(rig.log(), "x"));
}

TEST_F(Writer, FailuresAreTheirSentences) {
    rig.host.data_folder = []() -> platform::Expected<std::filesystem::path> {
        return std::unexpected(std::string("no folder here"));
    };
    EXPECT_EQ(audit(rig.host, "a", {}).error(), "The app's data folder is missing: no folder here");

    tc_test::Rig blocked;
    // A folder where the log should be cannot be opened as a log.
    std::filesystem::create_directories(blocked.log());
    auto refused = audit(blocked.host, "a", nlohmann::json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("The action log on this computer can't ", 0), 0u) << refused.error();
}

// Something else at the log's name is neither waited on nor written through.
TEST_F(Writer, AFifoOrALinkAtTheLogIsRefusedWithoutAHang) {
    rig.dir.write("elsewhere.jsonl", "");
    const std::vector<std::function<void()>> odd = {
        [&] { ASSERT_EQ(::mkfifo(rig.log().c_str(), 0600), 0); },
        [&] { std::filesystem::create_symlink(rig.dir.path() / "elsewhere.jsonl", rig.log()); },
    };
    for (const auto& make : odd) {
        for (bool open_before : {false, true}) {
            SCOPED_TRACE(open_before);
            std::filesystem::remove_all(rig.log().parent_path());
            if (open_before) {
                ASSERT_TRUE(audit(rig.host, "computer_linked", {{"as", "Anna"}}));
            }
            std::filesystem::remove(rig.log());
            std::filesystem::create_directories(rig.log().parent_path());
            make();
            auto refused = audit(rig.host, "computer_unlinked", nlohmann::json::object());
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().rfind("The action log on this computer can't ", 0), 0u) << refused.error();
        }
    }
    EXPECT_EQ(tc_test::read_file(rig.dir.path() / "elsewhere.jsonl"), "");
}

}  // namespace
