// Update checks against a release host on 127.0.0.1 that speaks https with a test authority:
// what the menu item says, what the person is told, what is staged and what gets installed.
#include <gtest/gtest.h>
#include <httplib.h>

#include "peer/certs.hpp"
#include "support/as_person.hpp"
#include "folder_state.hpp"
#include "release_kit.hpp"
#include "support/temp_dir.hpp"

#include "tallowcreek_desktop_lib/updates/bar_script.hpp"
#include "tallowcreek_desktop_lib/updates/install.hpp"
#include "tallowcreek_desktop_lib/updates/install_folder.hpp"
#include "tallowcreek_desktop_lib/updates/updater.hpp"
#include "tallowcreek_desktop_lib/updates/updates.hpp"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace tallowcreek_desktop_lib::updates;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

using tc_test::read_file;

// What a program prints when it starts.
std::string output_of(const fs::path& program) {
    std::string out;
    if (FILE* run = popen(("'" + program.string() + "'").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, run)) out += buffer;
        pclose(run);
    }
    return out;
}

// The release host: the feed, the archive, and a redirect to the feed.
class ReleaseHost {
public:
    explicit ReleaseHost(const tc_peer::TestCerts& certs) : server_(certs.cert_file.c_str(), certs.key_file.c_str()) {
        server_.set_keep_alive_max_count(1);
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            ++feed_requests;
            std::this_thread::sleep_for(feed_delay.load());
            std::lock_guard hold(lock_);
            res.set_content(feed_, "application/json");
        });
        server_.Get("/moved/latest.json", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/latest.json");
        });
        server_.Get("/moved/asked.json", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/latest.json?from=https://elsewhere.example/");
        });
        // Past the ceilings: a feed sent in pieces without saying its length, and an archive
        // that announces more than it may be.
        server_.Get("/big.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                if (offset > feed_limit) return false;
                std::string piece(64 * 1024, ' ');
                return sink.write(piece.data(), piece.size());
            });
        });
        server_.Get("/huge.tar.gz", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(archive_limit + 1, "application/gzip",
                                     [](size_t, size_t length, httplib::DataSink& sink) {
                                         std::string piece(std::min<size_t>(length, 64 * 1024), '\0');
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        server_.Get("/MIRELAN.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            ++archive_requests;
            std::lock_guard hold(lock_);
            res.set_content(archive_, "application/gzip");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~ReleaseHost() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

    // A release of `version` whose archive is signed with `trusted`.
    void publish(const std::string& version, const std::string& archive, const std::string& signature) {
        std::lock_guard hold(lock_);
        archive_ = archive;
        feed_ = nlohmann::json{{"version", version},
                               {"notes", "notes"},
                               {"platforms", {{"linux-x86_64", {{"url", url("/MIRELAN.tar.gz")}, {"signature", signature}}}}}}
                    .dump();
    }
    void publish_raw(const std::string& feed) {
        std::lock_guard hold(lock_);
        feed_ = feed;
    }

    std::atomic<int> feed_requests{0};
    std::atomic<int> archive_requests{0};
    std::atomic<std::chrono::milliseconds> feed_delay{0ms};

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::string feed_ = "{}";
    std::string archive_;
};

class RecordingItem final : public MenuItem {
public:
    void set_text(const std::string& text) override {
        std::lock_guard hold(lock);
        texts.push_back(text);
    }
    void set_enabled(bool enabled) override {
        std::lock_guard hold(lock);
        states.push_back(enabled);
    }
    std::string text() {
        std::lock_guard hold(lock);
        return texts.empty() ? "" : texts.back();
    }
    bool enabled() {
        std::lock_guard hold(lock);
        return states.empty() || states.back();
    }
    std::mutex lock;
    std::vector<std::string> texts;
    std::vector<bool> states;
};

using Note = std::pair<std::string, std::string>;

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        install_folder = dir.mkdir("opt/MIRELAN");
        dir.write("opt/MIRELAN/prog", "version 0.2.1");
        fs::permissions(install_folder / "prog", fs::perms(0755));
        dir.write("opt/MIRELAN/" + release_kit::marker_name, marker_text("0.2.1"));

        updates.item = item;
        updates.env.settings = {.endpoints = {host.url("/latest.json")},
                                .pubkey = maker.configured(),
                                .require_signed_version = true,
                                .current_version = "0.2.1",
                                .ca_file = certs.ca_file};
        updates.env.install_folder = install_folder;
        updates.env.executable = "prog";
        updates.env.notify = [this](const std::string& title, const std::string& body) {
            std::lock_guard hold(lock);
            notes.emplace_back(title, body);
        };
        updates.env.show_bar = [this](const std::string& script) {
            std::lock_guard hold(lock);
            bars.push_back(script);
        };
        updates.env.restart = [this] { ++restarts; };
        updates.env.spawn = [this](std::function<void(std::stop_token)> task) { runtime.spawn(std::move(task)); };
    }

    std::string good_archive(const std::string& marker) { return release_kit::install_archive("prog", marker); }
    void publish(const std::string& version, const std::string& marker = "new") {
        auto archive = good_archive(marker);
        host.publish(version, archive, maker.sign(archive, "timestamp:1\tfile:MIRELAN.tar.gz\tversion:" + version));
    }
    std::vector<Note> notes_now() {
        std::lock_guard hold(lock);
        return notes;
    }
    // What the install folder's parent holds: the install folder alone, when nothing is staged.
    long entries_beside() { return std::distance(fs::directory_iterator(dir.path() / "opt"), fs::directory_iterator()); }
    bool is_staged() {
        std::lock_guard hold(updates.lock);
        return updates.staged.has_value();
    }
    // One check, with what it printed.
    std::string checked(bool by_hand) {
        testing::internal::CaptureStderr();
        check(updates, by_hand);
        return testing::internal::GetCapturedStderr();
    }

    tc_test::TempDir dir;
    tc_peer::TestCerts certs = tc_peer::make_test_certs(dir.mkdir("certs"));
    ReleaseHost host{certs};
    release_kit::KeyPair maker = release_kit::KeyPair::make();
    fs::path install_folder;
    std::shared_ptr<RecordingItem> item = std::make_shared<RecordingItem>();
    Updates updates;
    std::mutex lock;
    std::vector<Note> notes;
    std::vector<std::string> bars;
    std::atomic<int> restarts{0};
    platform::Runtime runtime{4, 1};
};

TEST_F(UpdateCheck, TheRunningVersionIsUpToDateAndOnlyACheckByHandSaysSo) {
    publish("0.2.1");
    EXPECT_EQ(checked(false), "");
    EXPECT_TRUE(notes_now().empty());
    EXPECT_EQ(checked(true), "");
    EXPECT_EQ(notes_now(), (std::vector<Note>{{"MIRELAN is up to date", "You have the newest version, 0.2.1."}}));
    EXPECT_EQ(item->texts, (std::vector<std::string>{"Checking for updates…", "Check for updates…",
                                                     "Checking for updates…", "Check for updates…"}));
    EXPECT_EQ(item->states, (std::vector<bool>{false, true, false, true}));
    // An older release is no update either.
    publish("0.2.0");
    EXPECT_EQ(checked(false), "");
    EXPECT_FALSE(is_staged());
}

TEST_F(UpdateCheck, ANewerReleaseIsStagedOfferedAndInstalledOnRestart) {
    publish("0.3.0", "installed 0.3.0");
    EXPECT_EQ(checked(false), "");
    ASSERT_TRUE(is_staged());
    EXPECT_EQ(item->text(), "Restart to update to 0.3.0");
    EXPECT_TRUE(item->enabled());
    EXPECT_EQ(notes_now(), (std::vector<Note>{{"MIRELAN 0.3.0 is ready", "Restart MIRELAN to update. It takes a few seconds."}}));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0], bar_script("0.3.0", true));
    EXPECT_EQ(bar_after_load(updates), bar_script("0.3.0", false));

    // Staged: the loop does nothing, a check by hand only brings the bar back.
    int asked = host.feed_requests;
    check(updates, false);
    check(updates, true);
    EXPECT_EQ(host.feed_requests, asked);
    EXPECT_EQ(bars.size(), 2u);

    // The menu entry installs and restarts.
    tray_clicked(updates);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(read_file(install_folder / "share/version.txt"), "installed 0.3.0");
    EXPECT_EQ(output_of(install_folder / "prog"), "installed 0.3.0\n");
    EXPECT_FALSE(is_staged());
    EXPECT_EQ(item->texts.at(item->texts.size() - 2), "Updating…");
    EXPECT_EQ(bar_after_load(updates), std::nullopt);
}

// Folders this copy must not replace: the check still runs, the person is told where this copy
// is updated, and the folder's parent is left as it was, down to its times.
TEST_F(UpdateCheck, ACopyThatIsNotOursIsToldWhereItUpdatesAndLeftAlone) {
    auto program = [](const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "prog") << "#!/bin/sh\necho 0.2.1\n";
        fs::permissions(folder / "prog", fs::perms(0755));
        return folder;
    };
    auto marked = [&](const fs::path& folder, const std::string& marker) {
        program(folder);
        std::ofstream(folder / release_kit::marker_name) << marker;
        return folder;
    };
    const std::string ours = marker_text("0.2.1");
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& parent)> make;
    };
    const std::vector<Case> cases = {
        {"build folder",
         [&](const fs::path& parent) {
             std::ofstream(parent / "CMakeCache.txt") << "x";
             marked(parent / "tests", ours);
             return program(parent / "src");
         }},
        {"no marker", [&](const fs::path& parent) { return program(parent / "MIRELAN"); }},
        {"marker of another program",
         [&](const fs::path& parent) { return marked(parent / "MIRELAN", R"({"identifier": "org.example.other"})"); }},
        {"marker that is a link",
         [&](const fs::path& parent) {
             std::ofstream(parent / "marker") << ours;
             auto folder = program(parent / "MIRELAN");
             fs::create_symlink("../marker", folder / release_kit::marker_name);
             return folder;
         }},
        {"read-only folder",
         [&](const fs::path& parent) {
             auto folder = marked(parent / "MIRELAN", ours);
             fs::permissions(folder, fs::perms(0555));
             return folder;
         }},
        {"read-only parent",
         [&](const fs::path& parent) {
             auto folder = marked(parent / "MIRELAN", ours);
             fs::permissions(parent, fs::perms(0555));
             return folder;
         }},
        {"folder that is a link",
         [&](const fs::path& parent) {
             marked(parent / "real", ours);
             fs::create_directory_symlink("real", parent / "MIRELAN");
             return parent / "MIRELAN";
         }},
    };
    publish("0.3.0");
    auto archive = good_archive("new");
    for (const auto& c : cases) {
        auto parent = dir.mkdir(std::string("case ") + c.name);
        updates.env.install_folder = c.make(parent);
        const auto before = folder_state::of(parent);
        notes.clear();

        EXPECT_EQ(checked(true), "") << c.name;
        EXPECT_EQ(notes_now(), (std::vector<Note>{{"Update available",
                                                  "MIRELAN 0.3.0 is available; this copy is updated where it was "
                                                  "installed from (its package manager, or a new build)."}}))
            << c.name;
        EXPECT_FALSE(is_staged()) << c.name;
        EXPECT_EQ(item->text(), "Check for updates…") << c.name;
        auto installed = install(archive, updates.env.install_folder, "prog");
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with("This copy is not one that updates itself: ")) << installed.error();

        EXPECT_EQ(folder_state::of(parent), before) << c.name;
        EXPECT_EQ(output_of(updates.env.install_folder / "prog"), "0.2.1\n") << c.name;
        fs::permissions(parent, fs::perms(0755));
        fs::permissions(updates.env.install_folder, fs::perms(0755));
    }
    EXPECT_EQ(host.archive_requests, 0);
    // The loop tells it once for each version.
    notes.clear();
    check(updates, false);
    check(updates, false);
    EXPECT_TRUE(notes_now().empty());
    updates.told_elsewhere.clear();
    check(updates, false);
    check(updates, false);
    EXPECT_EQ(notes_now().size(), 1u);
}

TEST(UpdateCheckAsAPerson, AFolderThePersonMayNotWriteIsLeftAlone) {
    as_person::run_again("UpdateCheck.ACopyThatIsNotOurs*:UpdateCheck.ANewerRelease*", 2);
}

TEST_F(UpdateCheck, ReleasesThatDoNotVerifyAreRefusedAndOnlyPrinted) {
    auto archive = good_archive("bad");
    auto stranger = release_kit::KeyPair::make();
    const std::string file = "file:MIRELAN.tar.gz";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"another key", [&] { host.publish("0.3.0", archive, stranger.sign(archive, file + " version:0.3.0")); },
         "The update was signed with another key than the one this version trusts."},
        {"no signed version", [&] { host.publish("0.3.0", archive, maker.sign(archive, "timestamp:1 " + file)); },
         std::string(unsigned_version_error)},
        {"signed for another version",
         [&] { host.publish("0.3.0", archive, maker.sign(archive, file + " version:0.2.9")); },
         "The update signature was made for version 0.2.9, not 0.3.0."},
        {"signed for another platform's file",
         [&] { host.publish("0.3.0", archive, maker.sign(archive, "file:MIRELAN-linux-aarch64.tar.gz version:0.3.0")); },
         "The update signature was made for the file MIRELAN-linux-aarch64.tar.gz, not MIRELAN.tar.gz."},
        {"no signed file", [&] { host.publish("0.3.0", archive, maker.sign(archive, "timestamp:1 version:0.3.0")); },
         "The update signature does not name the file it was signed for."},
        {"signature over other bytes",
         [&] { host.publish("0.3.0", archive, maker.sign(archive + "x", file + " version:0.3.0")); },
         "The update signature does not match the downloaded file."},
        {"feed not json", [&] { host.publish_raw("<html>"); }, "The release feed is not a JSON object."},
        {"archive missing",
         [&] {
             host.publish_raw(nlohmann::json{{"version", "0.3.0"},
                                             {"platforms", {{"linux-x86_64", {{"url", host.url("/gone.tar.gz")}, {"signature", "x"}}}}}}
                                  .dump());
         },
         host.url("/gone.tar.gz") + " answered 404 Not Found."},
        {"archive over plain http",
         [&] {
             host.publish_raw(nlohmann::json{{"version", "0.3.0"},
                                             {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1:1/a.tar.gz"}, {"signature", "x"}}}}}}
                                  .dump());
         },
         "Refusing to fetch http://127.0.0.1:1/a.tar.gz without https."},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(checked(false), "Update check failed: " + c.error + "\n") << c.name;
        EXPECT_FALSE(is_staged()) << c.name;
        EXPECT_EQ(entries_beside(), 1) << c.name;
        EXPECT_EQ(item->text(), "Check for updates…") << c.name;
        EXPECT_TRUE(item->enabled()) << c.name;
    }
    EXPECT_TRUE(notes_now().empty());
    EXPECT_TRUE(bars.empty());
}

TEST_F(UpdateCheck, AFeedOrArchivePastItsCeilingFailsTheCheckAndStagesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"feed", [&] { updates.env.settings.endpoints = {host.url("/big.json")}; },
         host.url("/big.json") + " is larger than 1 MiB."},
        {"archive",
         [&] {
             updates.env.settings.endpoints = {host.url("/latest.json")};
             host.publish_raw(nlohmann::json{{"version", "0.3.0"},
                                             {"platforms", {{"linux-x86_64", {{"url", host.url("/huge.tar.gz")}, {"signature", "x"}}}}}}
                                  .dump());
         },
         host.url("/huge.tar.gz") + " is larger than 512 MiB."},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(checked(false), "Update check failed: " + c.error + "\n") << c.name;
        EXPECT_FALSE(is_staged()) << c.name;
        EXPECT_EQ(entries_beside(), 1) << c.name;
    }
}

TEST_F(UpdateCheck, AFailedCheckByHandTellsThePerson) {
    updates.env.settings.ca_file.clear();  // the test authority is a stranger now
    auto printed = checked(true);
    EXPECT_TRUE(printed.starts_with("Update check failed: ")) << printed;
    EXPECT_EQ(notes_now(), (std::vector<Note>{{"Couldn't check for updates",
                                              "Check the internet connection and try again from the MIRELAN icon in your desktop's top bar or system tray."}}));
    EXPECT_EQ(host.feed_requests, 0);
}

TEST_F(UpdateCheck, AFeedThatMovedIsFollowedOverHttps) {
    publish("0.3.0");
    // A path on the same host, also when an address follows in its query.
    for (const char* moved : {"/moved/latest.json", "/moved/asked.json"}) {
        updates.staged.reset();
        updates.env.settings.endpoints = {host.url(moved)};
        EXPECT_EQ(checked(false), "") << moved;
        EXPECT_TRUE(is_staged()) << moved;
    }

    updates.staged.reset();
    updates.env.settings.endpoints = {"http://127.0.0.1:1/latest.json"};
    EXPECT_EQ(checked(false), "Update check failed: Refusing to fetch http://127.0.0.1:1/latest.json without https.\n");
}

TEST_F(UpdateCheck, AKilledInstallsLeftoversGoAtTheNextCheck) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    dir.write("opt/.MIRELAN." + std::to_string(gone) + "-0.new/unpacked/prog", "half an update");
    publish("0.2.1");
    EXPECT_EQ(checked(false), "");
    EXPECT_EQ(entries_beside(), 1);
}

TEST_F(UpdateCheck, TwoClicksInARowStartOneCheck) {
    publish("0.2.1");
    host.feed_delay = 400ms;
    tray_clicked(updates);
    // The check marks itself running a moment before it says so in the menu.
    ASSERT_TRUE(wait_until([&] { return updates.checking.load() && item->text() == "Checking for updates…"; }));
    EXPECT_FALSE(item->enabled());
    tray_clicked(updates);
    ASSERT_TRUE(wait_until([&] { return !notes_now().empty(); }));
    ASSERT_TRUE(wait_until([&] { return !updates.checking.load(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.feed_requests, 1);
    EXPECT_EQ(notes_now().size(), 1u);
}

TEST_F(UpdateCheck, AFailedInstallLeavesNothingStagedAndTheNextClickChecksAgain) {
    auto broken = release_kit::install_archive("not-the-program", "x");
    host.publish("0.3.0", broken, maker.sign(broken, "file:MIRELAN.tar.gz version:0.3.0"));
    EXPECT_EQ(checked(false), "");
    ASSERT_TRUE(is_staged());
    notes.clear();

    testing::internal::CaptureStderr();
    restart_to_update(updates);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Update install failed: The update archive does not hold the program prog.\n");
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(is_staged());
    EXPECT_EQ(read_file(install_folder / "prog"), "version 0.2.1");
    EXPECT_EQ(entries_beside(), 1);
    EXPECT_EQ(item->text(), "Check for updates…");
    EXPECT_TRUE(item->enabled());
    EXPECT_EQ(notes_now(), (std::vector<Note>{{"The update didn't install",
                                              "MIRELAN keeps working on this version. Try again later from the MIRELAN icon in your desktop's top bar or system tray."}}));

    int asked = host.feed_requests;
    tray_clicked(updates);
    EXPECT_TRUE(wait_until([&] { return host.feed_requests > asked; }));
    wait_until([&] { return !updates.checking.load() && is_staged(); });
}

TEST_F(UpdateCheck, TheLoopChecksAfterFifteenSecondsThenEverySixHours) {
    publish("0.2.1");
    platform::ManualClock clock;
    updates.env.clock = &clock;
    std::stop_source stop;
    clock.on_sleep([&](std::chrono::milliseconds) {
        if (clock.sleeps().size() == 3) stop.request_stop();
    });
    run_loop(updates, stop.get_token());
    auto sleeps = clock.sleeps();
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0], 15s);
    EXPECT_EQ(sleeps[1], 21600s);
    EXPECT_EQ(sleeps[2], 21600s);
    EXPECT_EQ(host.feed_requests, 2);
    EXPECT_TRUE(notes_now().empty());
}

}  // namespace
