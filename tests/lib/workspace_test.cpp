/*
 * Checks how the application settles on its start address and flags, by running tables of inputs
 * through the library without opening a window. The tests follow the path of a value: an address
 * is parsed, the command line is searched before the environment, an unusable value turns into a
 * complaint, and the saved settings decide what is left. Tests that read settings use temporary
 * folders, so no case depends on files left by another. Complaints go to standard error, which is
 * captured where choose_start may write one.
 */
#include "tallowcreek_desktop_lib/shell.hpp"
#include "tallowcreek_desktop_lib/workspace.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tallowcreek_desktop_lib;

namespace {

// The caller passes the value already quoted and escaped. The newline belongs to the complaint, so
// the same text can be compared with the returned value and with what is printed.
std::string ignoring(const std::string& shown) {
    return "Ignoring " + shown + ": not a web address. Use something like https://" + std::string(hosts::live) +
           " or http://localhost:8792\n";
}

}  // namespace

TEST(WebAddress, WritesBackAsABrowserShowsIt) {
    struct Case {
        const char* text;
        std::optional<std::string> written;
        std::string host_and_port;
    };
    // Scheme and host are lowered while path, query and fragment are kept. An empty path becomes
    // "/", and the default port is dropped: https with :443 leaves just the host. No written form
    // means that the text must be refused.
    const Case cases[] = {
        {"http://localhost:8792", "http://localhost:8792/", "localhost:8792"},
        {"HTTPS://Rota.Example.COM/a?b=1#c", "https://rota.example.com/a?b=1#c", "rota.example.com"},
        {"https://example.com:443/x", "https://example.com/x", "example.com"},
        {"http://[::1]:8080", "http://[::1]:8080/", "[::1]:8080"},
        {"https://", std::nullopt, ""},
        {"https:example.com", std::nullopt, ""},
        {"not an address", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto parsed = WebAddress::parse(c.text);
        if (!c.written) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        // A fatal check, because the lines after it dereference the result.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->text, *c.written);
        EXPECT_EQ(parsed->host_and_port(), c.host_and_port);
    }
}

TEST(Override, LastValueWinsAndABareUrlAtTheEndDropsIt) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> tc_url;
        std::optional<std::string> value;
    };
    // "--url" takes the next argument whatever it is, even another "--url=...". As the last
    // argument it has no value and cancels earlier ones, so the environment decides. Bytes that
    // aren't UTF-8 are kept after "--url" but make a "--url=" argument go unnoticed. An
    // environment value that is blank or not UTF-8 counts as none; others come back untrimmed.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{"--url", "https://a.example", "--url=https://b.example"}, std::nullopt, "https://b.example"},
        {{"--url=https://a.example", "--url"}, "http://localhost:1", "http://localhost:1"},
        {{"--url=https://a.example", "--url"}, std::nullopt, std::nullopt},
        {{"--url", "--url=https://a.example"}, std::nullopt, "--url=https://a.example"},
        {{"--url="}, "https://env.example", ""},
        {{"--urlx=https://a.example", "-url", "x"}, std::nullopt, std::nullopt},
        {{"\xff\xfe", "--url", "\xff"}, std::nullopt, "\xff"},
        {{"--url=https://a.example", "--url=\xff"}, std::nullopt, "https://a.example"},
        {{}, "  https://env.example  ", "  https://env.example  "},
        {{}, " \t\u3000", std::nullopt},
        {{}, "", std::nullopt},
        {{}, "\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(override_value(c.args, c.tc_url), c.value) << testing::PrintToString(c.args);
}

TEST(Override, RefusedValuesAreToldQuotedAndUntrimmed) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> tc_url;
        std::optional<std::string> accepted;
        std::optional<std::string> complaint;
    };
    // Spaces around an address are accepted, but a complaint quotes the value as given, with
    // quotes, backslashes and newlines escaped. An empty "--url=" was asked for and is complained
    // about, while a blank environment value is passed over in silence.
    const Case cases[] = {
        {{"--url", " http://localhost:8792 "}, std::nullopt, "http://localhost:8792/", std::nullopt},
        {{"--url=HTTPS://Demo.Example"}, std::nullopt, "https://demo.example/", std::nullopt},
        {{"--url="}, std::nullopt, std::nullopt, ignoring(R"("")")},
        {{"--url", "--url=https://a.example"}, std::nullopt, std::nullopt, ignoring(R"("--url=https://a.example")")},
        {{}, "ftp://files.example", std::nullopt, ignoring(R"("ftp://files.example")")},
        {{}, "   ", std::nullopt, std::nullopt},
        {{"--url", " say \"hi\"\\\n"}, std::nullopt, std::nullopt, ignoring(R"(" say \"hi\"\\\n")")},
    };
    for (const auto& c : cases) {
        const auto result = read_override(c.args, c.tc_url);
        EXPECT_EQ(result.address ? std::optional(result.address->text) : std::nullopt, c.accepted);
        EXPECT_EQ(result.complaint, c.complaint);
    }
}

TEST(StartChoice, TargetAndFirstRunFollowTheOverrideThenTheSavedChoice) {
    struct Case {
        const char* saved;  // content of the "workspace" file, or null for none
        std::vector<std::string> args;
        std::string target;
        bool first_run;
        bool demo;
    };
    const std::string live = live_address().text;
    const std::string demo = demo_address().text;
    // A saved choice may end in a newline but must match in case: " Demo " counts as no choice, so
    // the first run is asked again. An accepted override ends the first run even with nothing
    // saved. A refused one changes nothing. The demo flag follows the target, so an override with
    // the demo address sets it although "live" is saved.
    const Case cases[] = {
        {nullptr, {}, demo, true, true},
        {"live", {}, live, false, false},
        {"demo\n", {}, demo, false, true},
        {" Demo ", {}, demo, true, true},
        {nullptr, {"--url", "http://127.0.0.1:9/x"}, "http://127.0.0.1:9/x", false, false},
        {"live", {"--url", "https://" + std::string(hosts::demo) + "/try"}, demo, false, true},
        {nullptr, {"--url", "ftp://no.example"}, demo, true, true},
        {"live", {"--url=javascript:alert(1)"}, live, false, false},
    };
    for (const auto& c : cases) {
        tc_test::TempDir config;
        if (c.saved) config.write("workspace", c.saved);
        // The refused overrides in the table print complaints. They are captured and dropped here,
        // since the next test checks that text.
        testing::internal::CaptureStderr();
        const auto start = choose_start(c.args, std::nullopt, config.path());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(start.target.text, c.target) << testing::PrintToString(c.args);
        EXPECT_EQ(start.first_run, c.first_run) << testing::PrintToString(c.args);
        EXPECT_EQ(start.demo, c.demo) << testing::PrintToString(c.args);
    }
}

TEST(StartChoice, ARefusedOverrideIsToldOnceAndTheRunGoesOnWithout) {
    tc_test::TempDir config;
    testing::internal::CaptureStderr();
    const auto start = choose_start({}, "ftp://files.example", config.path());
    // Comparing the whole output, not a part of it, proves that the complaint is printed once and
    // nothing else with it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ignoring(R"("ftp://files.example")"));
    EXPECT_FALSE(start.has_override);
    EXPECT_TRUE(start.first_run);
    EXPECT_EQ(start.target, demo_address());
}

TEST(StartChoice, FlagsComeFromTheSettingsFiles) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> files;
        bool notify;
        bool told_tray;
        bool maps_apple;
    };
    // Only "off" turns notifications off and only "google" turns Apple maps off, both trimmed but
    // exact in case, so "OFF" and "Google" leave the defaults. For "told-tray" the file's
    // existence counts, even when it is empty.
    const Case cases[] = {
        {{}, true, false, true},
        {{{"notify", "off\n"}, {"told-tray", ""}, {"maps", " google "}}, false, true, false},
        {{{"notify", "no"}, {"maps", "Google"}, {"told-tray", "anything"}}, true, true, true},
        {{{"notify", "OFF"}, {"maps", "apple"}}, true, false, true},
    };
    for (const auto& c : cases) {
        tc_test::TempDir config;
        for (const auto& [key, value] : c.files) config.write(key, value);
        const auto start = choose_start({}, std::nullopt, config.path());
        EXPECT_EQ(start.notify, c.notify);
        EXPECT_EQ(start.told_tray, c.told_tray);
        EXPECT_EQ(start.maps_apple, c.maps_apple);
    }
}

TEST(MainWindow, MaximizesOnScreensSmallerThan1640By1000) {
    struct Case {
        double width, height;
        bool maximize;
    };
    // One short side is enough: 1920 by 990 maximizes for its height. Exactly 1640 by 1000 does
    // not, and 1639.5 shows that widths are not rounded up.
    const Case cases[] = {
        {1680, 1050, false}, {1440, 900, true}, {1920, 990, true}, {1640, 1000, false}, {1639.5, 1200, true},
    };
    for (const auto& c : cases) EXPECT_EQ(should_maximize(c.width, c.height), c.maximize) << c.width << "x" << c.height;
}
