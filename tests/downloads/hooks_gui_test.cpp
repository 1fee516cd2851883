// The download hooks on the running application: staging in the cache folder, the queue per
// URL, and a real download from a page on 127.0.0.1 into the download folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <gtk/gtk.h>

#include "support/gui.hpp"
#include "support/temp_dir.hpp"

#include "tallowcreek_desktop_lib/downloads/downloads.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <thread>

#include <glib.h>
#include <mutex>
#include <sstream>

namespace {

using namespace tallowcreek_desktop_lib::downloads;
using namespace std::chrono_literals;

using tc_test::read_file;

using tc_test::spin_until;

// The home exists as soon as the struct does, while the application is made in a separate step, so
// the temporary folders are there before anything can ask for them.
struct Env {
    tc_test::XdgHome home;
    std::unique_ptr<platform::App> app;
};
// Null means there is no display. SetUp, TearDown and the member initialisers below test it before
// they use it.
Env* env = nullptr;

// One application serves the whole suite, while the target folder, the notes and the Staged state
// are set up anew for each test, so no test depends on files or notes left by another.
class DownloadHooks : public ::testing::Test {
protected:
    // Runs once, before the first fixture object is built. Without DISPLAY it returns early and
    // leaves env null, which SetUp turns into a skip.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        env = new Env;
        env->app = std::make_unique<platform::App>(platform::AppInfo{"com.example.downloads", "Downloads test", "0.0.1"},
                                                   std::vector<std::string>{"hooks_gui_test"});
        env->app->set_access([](std::string_view, std::string_view, std::string_view) { return false; });
    }
    void SetUp() override {
        if (!env) GTEST_SKIP() << "no display";
        // Hands the application a new Staged for this test; the tests read the same type back
        // through state<Staged>() to see that no entry is left.
        env->app->manage(std::make_shared<Staged>());
        // Leftovers would shift the numbering: an old report.pdf would push the next one to
        // "report (1).pdf". The error code keeps remove_all from throwing, while
        // create_directories without one stops the test if the folder can't be made.
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::create_directories(target);
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skip in SetUp too, so the missing application has to
        // be checked for again.
        if (!env) return;
        tc_test::close_windows(*env->app);
    }

    // Builds a Delivery that writes notifications into notes and reveals nothing. It captures the
    // fixture, so it must not be called after the test has ended.
    Delivery recording() {
        Delivery d;
        d.notify = [this](const std::string& title, const std::string& body) {
            std::lock_guard hold(lock);
            notes.emplace_back(title, body);
        };
        d.reveal = [](const fs::path&) {};
        return d;
    }
    // Serves as the condition for spin_until. It takes the lock because a note may be added from
    // another thread while the test is polling.
    std::size_t note_count() {
        std::lock_guard hold(lock);
        return notes.size();
    }

    // Two downloads of one address, staged with the bytes given, first asked first.
    std::pair<fs::path, fs::path> stage_twice(const std::string& url, const std::string& name, const std::string& one,
                                              const std::string& two) {
        // Both requests are made before either ends, so two entries for the same URL are waiting
        // at once. Nothing has to exist under /proposed.
        auto first = handle_requested(*env->app, {url, "/proposed/" + name});
        auto second = handle_requested(*env->app, {url, "/proposed/" + name});
        // An ASSERT can't be used in a function that returns a value. The empty pair stands for
        // failure instead, and callers stop on first.empty().
        EXPECT_TRUE(first && second);
        if (!first || !second) return {};
        // The temporary stream is closed at the end of its statement, so the bytes are in the file
        // before handle_finished is called.
        std::ofstream(*first) << one;
        std::ofstream(*second) << two;
        return {*first, *second};
    }

    // The middle part has to match the identifier given to AppInfo in SetUpTestSuite.
    fs::path cache() const { return env->home.path() / "cache/com.example.downloads/downloads"; }
    // Evaluated when the fixture object is built, which comes after SetUpTestSuite, so env already
    // has its final value.
    fs::path target = env ? env->home.path() / "target" : fs::path();
    // Must name the same folder as target, since that is where the tests look for arrivals.
    tc_test::ScopedEnv named{"TC_DOWNLOAD_DIR", env ? (env->home.str() + "/target").c_str() : nullptr};
    // Guards notes. The tests index notes directly only after note_count() has seen the expected
    // number under this lock.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> notes;
};

// The second download ends first, so matching by order of request would deliver the wrong bytes.
// The staged path has to decide: "newer" gets the plain name and "older" the numbered one.
TEST_F(DownloadHooks, DownloadsOfOneUrlAreStagedApartAndEachEndsWithItsOwnFile) {
    auto& app = *env->app;
    const std::string url = "https://example.test/report.pdf";
    const auto [first, second] = stage_twice(url, "report.pdf", "older", "newer");
    ASSERT_FALSE(first.empty());
    // Each download gets a folder of its own directly under the cache folder, which lets both keep
    // the name report.pdf.
    EXPECT_NE(first.parent_path(), second.parent_path());
    EXPECT_EQ(first.parent_path().parent_path(), cache());
    EXPECT_EQ(first.filename(), "report.pdf");

    handle_finished(app, {url, second, true}, recording());
    // Waiting for the first note before ending the other download fixes which file claims the free
    // name; otherwise the two could swap names.
    ASSERT_TRUE(spin_until([&] { return note_count() == 1; }));
    handle_finished(app, {url, first, true}, recording());
    ASSERT_TRUE(spin_until([&] { return note_count() == 2; }));
    EXPECT_EQ(read_file(target / "report.pdf"), "newer");
    EXPECT_EQ(read_file(target / "report (1).pdf"), "older");
    EXPECT_EQ(notes[1], std::make_pair(std::string("Download finished"),
                                       std::string("report (1).pdf is in the download folder.")));
    // Once both have ended, neither the list of staged paths nor the staging folder on disk may
    // keep a trace of them.
    EXPECT_TRUE(app.state<Staged>().paths.empty());
    EXPECT_FALSE(fs::exists(first.parent_path()));
}

// Both downloads share a URL, so a clean-up that went by URL alone could delete the complete file
// of the first one. The contents differ to make such a mix-up visible.
TEST_F(DownloadHooks, TheLaterDownloadFailingFirstTakesOnlyItsOwnPartialFile) {
    auto& app = *env->app;
    const std::string url = "https://example.test/sheet.csv";
    const auto [first, second] = stage_twice(url, "sheet.csv", "the whole sheet", "partial");
    ASSERT_FALSE(first.empty());

    // The capture ends straight after the call, with no waiting, so the failure line has to be
    // printed before handle_finished returns.
    testing::internal::CaptureStderr();
    handle_finished(app, {url, second, false, "Connection reset"}, recording());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "download: sheet.csv failed (Connection reset)\n");
    EXPECT_FALSE(fs::exists(second.parent_path()));
    EXPECT_EQ(read_file(first), "the whole sheet");
    handle_finished(app, {url, first, true}, recording());
    // Two notes are expected: one for the failure above and one for this success.
    ASSERT_TRUE(spin_until([&] { return note_count() == 2; }));
    EXPECT_EQ(read_file(target / "sheet.csv"), "the whole sheet");
    // The failed download must not use up a name in the target folder, so the good one arrives
    // without a number.
    EXPECT_FALSE(fs::exists(target / "sheet (1).csv"));
    EXPECT_EQ(notes[0], std::make_pair(std::string("Download failed"), std::string("sheet.csv couldn't be downloaded.")));
    EXPECT_EQ(notes[1].first, "Download finished");
}

// Runs through proposed names that can't be used as they are, and ends each download as failed to
// see its folder go.
TEST_F(DownloadHooks, FailedDownloadsLeaveNoStagingFolderAndUnsafeNamesAreCut) {
    auto& app = *env->app;
    struct Case {
        fs::path proposed;
        std::string staged_as;
    };
    // The last component of "/proposed/.." is ".." and that of an empty path is empty, so both
    // fall back to "download". In the third, only the line break is dropped.
    for (const auto& [proposed, staged_as] : std::vector<Case>{
             {"/proposed/..", "download"}, {"", "download"}, {"/proposed/a\nb.txt", "ab.txt"}}) {
        auto path = handle_requested(app, {"https://example.test/x", proposed});
        ASSERT_TRUE(path);
        EXPECT_EQ(path->filename(), staged_as) << proposed;
        EXPECT_TRUE(fs::is_directory(path->parent_path()));
        // A partial file makes the staging folder non-empty, so the clean-up has to remove the
        // contents as well.
        std::ofstream(*path) << "partial";
        handle_finished(app, {"https://example.test/x", *path, false}, recording());
        EXPECT_FALSE(fs::exists(path->parent_path())) << proposed;
    }
    // Each failure is told; a download that was never staged is not ours to touch.
    EXPECT_EQ(note_count(), 3u);
    // The download is reported as successful, yet its path was not handed out by handle_requested,
    // so there must be no note and no new entry: the count stays at 3.
    handle_finished(app, {"https://example.test/unknown", target / "keep", true}, recording());
    EXPECT_TRUE(app.state<Staged>().paths.empty());
    EXPECT_EQ(note_count(), 3u);
}

// A plain file in the folder's place makes creating folders below it fail even for root, which
// taking away permissions would not do.
TEST_F(DownloadHooks, WithoutACacheFolderTheDownloadGoesStraightToItsDestination) {
    // A file where the cache folder should be.
    auto blocked = env->home.write("blocked-cache", "x");
    tc_test::ScopedEnv cache_home("XDG_CACHE_HOME", blocked.c_str());
    testing::internal::CaptureStderr();
    auto path = handle_requested(*env->app, {"https://example.test/a", "/proposed/a.txt"});
    auto printed = testing::internal::GetCapturedStderr();
    // The proposed path comes back unchanged and nothing is recorded, so the end of this download
    // would be the unstaged case of the test before.
    EXPECT_EQ(path, fs::path("/proposed/a.txt"));
    // Only the start and the end are compared, because the reason in the parentheses is worded
    // elsewhere.
    EXPECT_TRUE(printed.starts_with("download: no cache folder (")) << printed;
    EXPECT_TRUE(printed.ends_with("); saving straight to /proposed/a.txt\n")) << printed;
    EXPECT_TRUE(env->app->state<Staged>().paths.empty());
}

// Goes the whole way: the page loads, a click starts the download, the engine stages it in the
// cache folder, and the finished file moves to the target folder.
TEST_F(DownloadHooks, APageDownloadArrivesInTheDownloadFolderUnderAFreeName) {
    tc_test::Loopback web("127.0.0.1", [](httplib::Server& server) {
        server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>page</title><a id=get href=\"/get\">get</a>", "text/html");
        });
        server.Get("/get", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"report.pdf\"");
            res.set_content("%PDF-new", "application/pdf");
        });
    });

    // Takes the plain name, so the download has to arrive as "report (1).pdf" and leave these
    // bytes alone.
    std::ofstream(target / "report.pdf") << "already here";
    platform::WindowOptions options{.label = "main", .url = web.url("/page")};
    bool loaded = false;
    // The "or" keeps the flag set when other load events follow the finished one.
    options.on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string&) {
        loaded = loaded || event == platform::LoadEvent::finished;
    };
    // Has to come before create_window, which takes the options over by move.
    install(*env->app, options);
    auto window = env->app->create_window(std::move(options));
    ASSERT_TRUE(window) << window.error();
    // Before the page has loaded there may be no link for the script to click.
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    (*window)->evaluate("document.getElementById('get').click(); 0");
    EXPECT_TRUE(spin_until([&] { return fs::exists(target / "report (1).pdf"); }));
    // Waited for separately, since the arrival of the file doesn't prove that its staging folder
    // has gone already.
    EXPECT_TRUE(spin_until([&] { return fs::is_empty(cache()); }));
    EXPECT_EQ(read_file(target / "report (1).pdf"), "%PDF-new");
    EXPECT_EQ(read_file(target / "report.pdf"), "already here");
}

// A window of the running app's kind on a loopback page, with the download hooks.
platform::Window* open_page(platform::App& app, const std::string& label, const std::string& url) {
    // Returns once the page has finished loading, so callers can click its links at once. A null
    // result means that the window couldn't be made or the load took too long; callers assert on
    // it.
    platform::WindowOptions options{.label = label, .url = url};
    bool loaded = false;
    options.on_page_load = [&loaded](platform::Window&, platform::LoadEvent event, const std::string&) {
        loaded = loaded || event == platform::LoadEvent::finished;
    };
    install(app, options);
    auto window = app.create_window(std::move(options));
    EXPECT_TRUE(window) << window.error();
    if (!window || !spin_until([&] { return loaded; })) return nullptr;
    (*window)->evaluate("0", [](platform::Expected<std::string>) {});
    return *window;
}

// Sends one name in plain ASCII and one in two-byte characters. Both must keep their beginning and
// extension, stay valid UTF-8 and leave room for engine_suffix.
TEST_F(DownloadHooks, NamesLongerThanTheFileSystemTakesArriveCutWithTheirExtension) {
    const std::string e = "\xc3\xa9";
    // Under the usual Linux limit of 255 bytes this name would fit by itself, with 5 bytes to
    // spare for a suffix.
    std::string ascii(246, 'a');
    ascii += ".pdf";  // 250 bytes
    // 2 + 147 * 2 + 4 = 300 bytes. The accented characters start at even offsets, so a cut at any
    // odd offset from 3 to 295 would split one.
    std::string accented = "bb";
    for (int i = 0; i < 147; ++i) accented += e;
    accented += ".csv";  // 300 bytes, and a cut inside a character would be easy
    std::string encoded;
    // The unsigned type matters twice: isalnum takes no negative values except EOF, and %02X would
    // print a negative char with more than two digits. The buffer holds "%C3" and its terminator.
    for (unsigned char c : accented) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += std::isalnum(c) || c == '.' ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    tc_test::Loopback web("127.0.0.1", [&](httplib::Server& server) {
        server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>page</title><a id=one href=/one>1</a><a id=two href=/two>2</a>",
                            "text/html");
        });
        server.Get("/one", [ascii](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"" + ascii + "\"");
            res.set_content("one", "application/pdf");
        });
        server.Get("/two", [encoded](const httplib::Request&, httplib::Response& res) {
            // This header form carries the name percent-encoded with its character set, so the
            // accented bytes travel as ASCII such as %C3%A9.
            res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + encoded);
            res.set_content("two", "text/csv");
        });
    });
    auto* window = open_page(*env->app, "main", web.url("/page"));
    ASSERT_TRUE(window);
    // Directory order is unspecified, so the names are sorted; "aaaa" comes before "bb", which
    // makes index 0 the first download and index 1 the second.
    const auto arrived = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    window->evaluate("document.getElementById('one').click(); 0");
    // Counts files instead of waiting for a name, because the exact length after the cut is not
    // fixed here.
    ASSERT_TRUE(spin_until([&] { return arrived().size() == 1; }));
    window->evaluate("document.getElementById('two').click(); 0");
    ASSERT_TRUE(spin_until([&] { return arrived().size() == 2; }));
    const auto names = arrived();
    EXPECT_TRUE(names[0].starts_with("aaaa") && names[0].ends_with(".pdf")) << names[0];
    EXPECT_TRUE(names[1].starts_with("bb" + e) && names[1].ends_with(".csv")) << names[1];
    for (const auto& name : names) {
        // The limit is asked of the target folder itself, and the suffix must still fit after the
        // name.
        EXPECT_LE(name.size() + engine_suffix.size(), name_max(target)) << name;
        EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
    }
    EXPECT_EQ(read_file(target / names[0]), "one");
    EXPECT_EQ(read_file(target / names[1]), "two");
}

TEST_F(DownloadHooks, ADownloadWhoseWindowClosedMidwayStillArrives) {
    // Written and read on different threads, hence atomic. They are declared before the server so
    // that they outlive it and the handlers that refer to them.
    std::atomic<bool> started{false}, go_on{false};
    tc_test::Loopback web("127.0.0.1", [&](httplib::Server& server) {
        server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>page</title><a id=get href=/slow>get</a>", "text/html");
        });
        server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"slow.txt\"");
            // More than the web view reads before it decides what the answer is.
            res.set_content_provider(2048, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
                // The body comes in two halves of 1024 bytes. The call at offset 0 sends the first
                // and raises started; the call at offset 1024 waits for go_on and then sends the
                // rest.
                if (offset == 0) {
                    sink.write(std::string(1024, 'h').data(), 1024);
                    started = true;
                    return true;
                }
                // Gives up after 3000 * 10 ms = 30 s, so a test that stops before setting go_on
                // doesn't leave the handler waiting for ever.
                for (int i = 0; i < 3000 && !go_on; ++i) std::this_thread::sleep_for(10ms);
                sink.write(std::string(1024, 'd').data(), 1024);
                return true;
            });
        });
    });
    auto* viewer = open_page(*env->app, "view-0", web.url("/page"));
    ASSERT_TRUE(viewer);
    viewer->evaluate("document.getElementById('get').click(); 0");
    // The window may close only when the download is truly under way: the first half is sent and
    // something is staged. The exists check comes first because is_empty throws on a missing
    // folder.
    ASSERT_TRUE(spin_until([&] { return started.load() && fs::exists(cache()) && !fs::is_empty(cache()); }));
    viewer->destroy();
    // The second half is held back until the application no longer knows the window, so those
    // bytes arrive with the window gone.
    ASSERT_TRUE(spin_until([&] { return env->app->window("view-0") == nullptr; }));
    go_on = true;
    EXPECT_TRUE(spin_until([&] { return fs::exists(target / "slow.txt"); }));
    EXPECT_EQ(read_file(target / "slow.txt"), std::string(1024, 'h') + std::string(1024, 'd'));
    EXPECT_TRUE(spin_until([&] { return fs::is_empty(cache()); }));
}

}  // namespace
