#include "tallowcreek_desktop_lib/desk/setup_commands.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "peer/peer.hpp"
#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tc_agent/desk/plan.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tallowcreek_desktop_lib::desk;
using json = nlohmann::json;
using tc_agent::desk::Level;

const std::string key = "tck_0123456789012345678901234567890123456789abc";
const std::string not_opened = "That isn't in a folder you opened to MIRA.";
const std::string secret =
    "That looks like a file of passwords or keys. It is never opened or changed, and never leaves this computer.";

std::string from_base64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return "not base64";
    out.resize(length);
    return out;
}

// A computer linked to the peer's workspace with ~/work opened.
struct Setup : testing::Test {
    tc_test::Rig rig;
    tc_peer::Peer peer{tc_peer::Options{.hold_cap = 0ms}};
    std::filesystem::path work = rig.dir.mkdir("work");
    std::string page = peer.base() + "/setup";

    void SetUp() override {
        peer.register_key(tc_peer::sha256_hex(key), "c-1", "Desk");
        ASSERT_TRUE(rig.station.with([&](Inner& inner) {
            inner.saved.link = Link{peer.base(), "c-1", "Desk", key};
            inner.saved.rules.folders = {{work, Level::look}};
            inner.limits = tc_agent::desk::Limits{Level::full, true, false};
        }));
    }
    std::vector<tc_agent::audit::Entry> logged(const std::string& kind) {
        std::vector<tc_agent::audit::Entry> out;
        for (auto& entry : rig.entries())
            if (entry.kind == kind) out.push_back(entry);
        return out;
    }
};

TEST_F(Setup, StateAnswersOnlyWorkspacePagesAndKeepsItsMemberOrder) {
    auto own_page = desk_state(rig.host, rig.station, "tc://app/computer.html");
    ASSERT_FALSE(own_page);
    EXPECT_EQ(own_page.error(), "Open your workspace first.");

    auto state = desk_state(rig.host, rig.station, page);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->get<std::string>(),
              R"({"linked":true,"id":"c-1","name":"Desk","os":"mac","chosen":false,"open":true,"whole":false,)"
              R"("folders":1,"limits":{"level":"full","may_skip":true,"whole":false},"trouble":""})");

    ASSERT_TRUE(rig.station.with([](Inner& inner) {
        inner.saved.rules.folders.clear();
        inner.saved.rules.whole = Level::look;
        inner.limits = {};
        inner.trouble = "Away";
    }));
    auto other = desk_state(rig.host, rig.station, "https://app.rota.test/home");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->get<std::string>(), R"({"linked":false,"id":"","name":")" + computer_name() +
                                             R"(","os":"mac","chosen":false,"open":false,"whole":false,)"
                                             R"("folders":0,"limits":{"level":null,"may_skip":false,"whole":false},)"
                                             R"("trouble":"Away"})");
}

TEST_F(Setup, ReadGivesTheBytesAsBase64AndLogsAndNotesIt) {
    std::string bytes("a,b\n\0\xff\xfe,1\n", 11);
    rig.dir.write("work/data.csv", bytes);
    auto read = desk_read(rig.host, rig.station, page, "~/work/data.csv");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(from_base64(read->get<std::string>()), bytes);

    auto entries = logged("file_read");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, json({{"bytes", 11}, {"file", "~/work/data.csv"}, {"for", "setup"},
                                     {"sha256", tc_agent::desk::sha(bytes)}}));
    EXPECT_EQ(peer.log_lines(), std::vector<std::string>{"Read ~/work/data.csv for setup"});
}

TEST_F(Setup, ReadRefusesWhatSetupMayNotReadAndLogsWhy) {
    rig.dir.write("work/sheet.numbers", "x");
    rig.dir.write("work/passwords.csv", "user,secret");
    rig.dir.write("elsewhere/e.csv", "x");
    std::filesystem::resize_file(rig.dir.write("work/huge.csv"), 41'943'041);
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {"~/work/sheet.numbers", "That kind of file isn't read in setup."},
        {"~/work/passwords.csv", secret},
        {"~/elsewhere/e.csv", not_opened},
        {"~/work/huge.csv", tc_agent::paths::Denied::too_big_bytes(41'943'041, 41'943'040).message()},
        {"~/work/missing.csv", tc_agent::paths::Denied::not_found().message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = desk_read(rig.host, rig.station, page, c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.why);
        auto entry = logged("file_refused").back();
        EXPECT_EQ(entry.data, json({{"file", c.path}, {"why", c.why}}));
    }
    EXPECT_EQ(logged("file_refused").size(), std::size(cases));

    // Pages of another workspace are not told what is open to this one.
    for (const auto* caller : {"https://app.rota.test/setup", "tc://app/computer.html"}) {
        auto read = desk_read(rig.host, rig.station, caller, "~/work/passwords.csv");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "Open your workspace first.");
        auto scan = desk_scan(rig.host, rig.station, caller);
        ASSERT_FALSE(scan);
        EXPECT_EQ(scan.error(), "Open your workspace first.");
    }
    EXPECT_EQ(logged("file_refused").size(), std::size(cases));
    EXPECT_TRUE(logged("setup_scan").empty());
    EXPECT_TRUE(peer.log_lines().empty());
}

TEST_F(Setup, ScanAnswersItsTextLogsTheCountsAndNotesThem) {
    rig.dir.write("work/a.csv", "1");
    rig.dir.write("work/key.pem", "k");
    rig.dir.write("work/in/b.pdf", "22");
    rig.dir.write("work/in/tool/pyproject.toml", "");
    auto scan = desk_scan(rig.host, rig.station, page);
    ASSERT_TRUE(scan) << scan.error();
    auto text = scan->get<std::string>();
    auto parsed = json::parse(text);
    EXPECT_EQ(parsed["files"].size(), 3u);
    EXPECT_EQ(parsed["files"][1]["path"], "~/work/key.pem");
    EXPECT_EQ(parsed["files"][1]["shut"], true);
    EXPECT_TRUE(text.ends_with(R"("folders":2,"seen":3,"closed":0,"projects":1,"more":false})")) << text;
    auto entries = logged("setup_scan");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, json({{"files", 3}, {"folders", 2}, {"seen", 3}}));
    EXPECT_EQ(peer.log_lines(),
              std::vector<std::string>{"Searched for company files to set up from: 3 found in 2 folders"});
}

TEST_F(Setup, ShowRevealsOnlyWhatIsOpen) {
    auto file = rig.dir.write("work/a.csv", "1");
    rig.dir.write("elsewhere/e.csv", "x");
    std::vector<std::filesystem::path> shown;
    Reveal reveal = [&](const std::filesystem::path& path) -> std::expected<void, std::string> {
        shown.push_back(path);
        if (path.filename() == "b.csv") return std::unexpected(std::string("No file manager answered."));
        return {};
    };
    auto ok = desk_show(rig.host, rig.station, page, "~/work/a.csv", reveal);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->is_null());
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{file});

    auto outside = desk_show(rig.host, rig.station, page, "~/elsewhere/e.csv", reveal);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), not_opened);
    rig.dir.write("work/b.csv", "1");
    auto failed = desk_show(rig.host, rig.station, page, "~/work/b.csv", reveal);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No file manager answered.");
    auto other = desk_show(rig.host, rig.station, "https://app.rota.test/", "~/work/a.csv", reveal);
    ASSERT_FALSE(other);
    EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
