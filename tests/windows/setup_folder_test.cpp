#include <gtest/gtest.h>

#include <string>

#include "rig.hpp"
#include "tallowcreek_desktop_lib/computer/setup_folder.hpp"

namespace {

using namespace tallowcreek_desktop_lib::computer;
using nlohmann::json;

Chooser answering(platform::FolderAnswer answer, platform::FolderRequest* seen = nullptr) {
    return [answer, seen](platform::FolderRequest request) {
        if (seen) *seen = request;
        auto [sender, receiver] = platform::OneShot<platform::FolderAnswer>::make();
        sender.send(answer);
        return std::move(receiver);
    };
}

Chooser choosing(const std::filesystem::path& folder) {
    return answering(std::vector<platform::ChosenFolder>{folder});
}

struct SetupFolder : testing::Test {
    tc_test::Rig rig;
    Grant grant;
    std::filesystem::path company = rig.dir.mkdir("company");
    std::filesystem::path other = rig.dir.mkdir("other");
};

TEST_F(SetupFolder, PickingListsTheFolderAndLogsTheGrant) {
    rig.dir.write("company/prices.csv", "item,price\nbolt,2\n");
    rig.dir.write("company/docs/terms.pdf", "%PDF-1.4");
    platform::FolderRequest seen;
    auto picked = computer_pick(rig.host, grant, answering(std::vector<platform::ChosenFolder>{company}, &seen));
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(seen.title, "Choose the folder MIRA may look through");
    EXPECT_FALSE(seen.several);
    EXPECT_EQ(seen.parent_label, "main");
    EXPECT_EQ(seen.start, rig.dir.path());
    EXPECT_EQ(*picked, (json{{"files", {{{"bytes", 18}, {"rel", "prices.csv"}}, {{"bytes", 8}, {"rel", "docs/terms.pdf"}}}},
                             {"name", "company"},
                             {"truncated", false}}));
    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "folder_granted");
    EXPECT_EQ(entries[0].data,
              (json{{"access", "read"}, {"files", 2}, {"folder", company.string()}, {"truncated", false}}));
}

TEST_F(SetupFolder, ReadingGivesBase64AndLogsTheRead) {
    rig.dir.write("company/prices.csv", "item,price\n");
    rig.dir.write("company/empty.txt", "");
    EXPECT_EQ(computer_read(rig.host, grant, "prices.csv").error(),
              "Pick the folder again: the app was restarted or another folder was picked.");
    ASSERT_TRUE(computer_pick(rig.host, grant, choosing(company)));
    EXPECT_EQ(computer_read(rig.host, grant, "prices.csv").value(), "aXRlbSxwcmljZQo=");
    EXPECT_EQ(computer_read(rig.host, grant, "empty.txt").value(), "");
    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].kind, "file_read");
    EXPECT_EQ(entries[1].data, (json{{"bytes", 11},
                                     {"file", "prices.csv"},
                                     {"for", "setup"},
                                     {"sha256", "1812511eea48b062bc8ba3567c5f7cd305ef15db59a5af0ba4ce74d2eedce7d6"}}));
}

TEST_F(SetupFolder, ARefusedReadIsStillLogged) {
    rig.dir.write("company/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    ASSERT_TRUE(computer_pick(rig.host, grant, choosing(company)));
    for (const char* rel : {"id_rsa", "../other/x.txt", "missing.pdf"}) {
        auto read = computer_read(rig.host, grant, rel);
        ASSERT_FALSE(read) << rel;
        auto last = rig.entries().back();
        EXPECT_EQ(last.kind, "file_refused") << rel;
        EXPECT_EQ(last.data, (json{{"file", rel}, {"why", read.error()}})) << rel;
    }
}

TEST_F(SetupFolder, CancellingKeepsTheEarlierGrant) {
    rig.dir.write("company/a.txt", "first");
    rig.dir.write("other/a.txt", "second");
    ASSERT_TRUE(computer_pick(rig.host, grant, choosing(company)));
    EXPECT_EQ(computer_pick(rig.host, grant, answering(std::nullopt)).value(), nullptr);
    EXPECT_EQ(computer_read(rig.host, grant, "a.txt").value(), "Zmlyc3Q=");
    // A refused folder keeps it too.
    rig.dir.write("plain.txt", "x");
    EXPECT_FALSE(computer_pick(rig.host, grant, choosing(rig.dir.path() / "plain.txt")));
    EXPECT_EQ(computer_read(rig.host, grant, "a.txt").value(), "Zmlyc3Q=");
    ASSERT_TRUE(computer_pick(rig.host, grant, choosing(other)));
    EXPECT_EQ(computer_read(rig.host, grant, "a.txt").value(), "c2Vjb25k");
}

TEST_F(SetupFolder, AChooserThatEndsBadlyIsSaidSo) {
    auto closed = computer_pick(rig.host, grant, [](platform::FolderRequest) {
        auto [sender, receiver] = platform::OneShot<platform::FolderAnswer>::make();
        return std::move(receiver);
    });
    EXPECT_EQ(closed.error(), "The folder chooser closed unexpectedly.");
    auto remote = computer_pick(rig.host, grant,
                                answering(std::vector<platform::ChosenFolder>{std::unexpected(std::string("it is remote"))}));
    EXPECT_EQ(remote.error(), "That folder can't be opened: it is remote");
    EXPECT_FALSE(std::filesystem::exists(rig.log()));
}

TEST(SetupFolderStart, IsHomeElseUserProfile) {
    {
        tc_test::ScopedEnv home("HOME", "/home/anna");
        tc_test::ScopedEnv profile("USERPROFILE", "/profiles/anna");
        EXPECT_EQ(start_folder(), std::filesystem::path("/home/anna"));
    }
    {
        tc_test::ScopedEnv home("HOME", nullptr);
        tc_test::ScopedEnv profile("USERPROFILE", "/profiles/anna");
        EXPECT_EQ(start_folder(), std::filesystem::path("/profiles/anna"));
    }
    tc_test::ScopedEnv home("HOME", nullptr);
    tc_test::ScopedEnv profile("USERPROFILE", nullptr);
    EXPECT_EQ(start_folder(), std::nullopt);
}

}  // namespace
