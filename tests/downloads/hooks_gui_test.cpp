// The download hooks on the running application: staging in the cache folder, the queue per
// URL, and a real download from a page on 127.0.0.1 into the download folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <gtk/gtk.h>

#include "support/gui.hpp"
#include "support/temp_dir.hpp"

#include "tallowcreek_desktop_lib/downloads/downloads.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using namespace tallowcreek_desktop_lib::downloads;
using namespace std::chrono_literals;

using tc_test::read_file;

using tc_test::spin_until;

struct Env {
    tc_test::XdgHome home;
    std::unique_ptr<platform::App> app;
};
Env* env = nullptr;

class DownloadHooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        env = new Env;
        env->app = std::make_unique<platform::App>(platform::AppInfo{"com.example.downloads", "Downloads test", "0.0.1"},
                                                   std::vector<std::string>{"hooks_gui_test"});
        env->app->set_access([](std::string_view, std::string_view, std::string_view) { return false; });
    }
    void SetUp() override {
        if (!env) GTEST_SKIP() << "no display";
        env->app->manage(std::make_shared<Staged>());
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::create_directories(target);
    }
    void TearDown() override {
        if (!env) return;
        tc_test::close_windows(*env->app);
    }

    Delivery recording() {
        Delivery d;
        d.notify = [this](const std::string& title, const std::string& body) {
            std::lock_guard hold(lock);
            notes.emplace_back(title, body);
        };
        d.reveal = [](const fs::path&) {};
        return d;
    }
    std::size_t note_count() {
        std::lock_guard hold(lock);
        return notes.size();
    }

    fs::path cache() const { return env->home.path() / "cache/com.example.downloads/downloads"; }
    fs::path target = env ? env->home.path() / "target" : fs::path();
    tc_test::ScopedEnv named{"TC_DOWNLOAD_DIR", env ? (env->home.str() + "/target").c_str() : nullptr};
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> notes;
};

TEST_F(DownloadHooks, DownloadsOfOneUrlAreStagedApartAndDeliveredOldestFirst) {
    auto& app = *env->app;
    const std::string url = "https://example.test/report.pdf";
    auto first = handle_requested(app, {url, "/proposed/report.pdf"});
    auto second = handle_requested(app, {url, "/proposed/report.pdf"});
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->parent_path().parent_path(), cache());
    EXPECT_EQ(first->filename(), "report.pdf");
    std::ofstream(*first) << "older";
    std::ofstream(*second) << "newer";

    handle_finished(app, {url, *second, true}, recording());
    ASSERT_TRUE(spin_until([&] { return note_count() == 1; }));
    handle_finished(app, {url, *first, true}, recording());
    ASSERT_TRUE(spin_until([&] { return note_count() == 2; }));
    EXPECT_EQ(read_file(target / "report.pdf"), "older");
    EXPECT_EQ(read_file(target / "report (1).pdf"), "newer");
    EXPECT_EQ(notes[1], std::make_pair(std::string("Download finished"),
                                       std::string("report (1).pdf is in the download folder.")));
    EXPECT_TRUE(app.state<Staged>().by_url.empty());
    EXPECT_FALSE(fs::exists(first->parent_path()));
}

TEST_F(DownloadHooks, FailedDownloadsLeaveNoStagingFolderAndUnsafeNamesAreCut) {
    auto& app = *env->app;
    struct Case {
        fs::path proposed;
        std::string staged_as;
    };
    for (const auto& [proposed, staged_as] : std::vector<Case>{
             {"/proposed/..", "download"}, {"", "download"}, {"/proposed/a\nb.txt", "ab.txt"}}) {
        auto path = handle_requested(app, {"https://example.test/x", proposed});
        ASSERT_TRUE(path);
        EXPECT_EQ(path->filename(), staged_as) << proposed;
        EXPECT_TRUE(fs::is_directory(path->parent_path()));
        std::ofstream(*path) << "partial";
        handle_finished(app, {"https://example.test/x", *path, false}, recording());
        EXPECT_FALSE(fs::exists(path->parent_path())) << proposed;
    }
    // A download that was never staged is not ours to touch.
    handle_finished(app, {"https://example.test/unknown", target / "keep", true}, recording());
    EXPECT_TRUE(app.state<Staged>().by_url.empty());
    EXPECT_EQ(note_count(), 0u);
}

TEST_F(DownloadHooks, WithoutACacheFolderTheDownloadGoesStraightToItsDestination) {
    // A file where the cache folder should be.
    auto blocked = env->home.write("blocked-cache", "x");
    tc_test::ScopedEnv cache_home("XDG_CACHE_HOME", blocked.c_str());
    testing::internal::CaptureStderr();
    auto path = handle_requested(*env->app, {"https://example.test/a", "/proposed/a.txt"});
    auto printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(path, fs::path("/proposed/a.txt"));
    EXPECT_TRUE(printed.starts_with("download: no cache folder (")) << printed;
    EXPECT_TRUE(printed.ends_with("); saving straight to /proposed/a.txt\n")) << printed;
    EXPECT_TRUE(env->app->state<Staged>().by_url.empty());
}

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

    std::ofstream(target / "report.pdf") << "already here";
    platform::WindowOptions options{.label = "main", .url = web.url("/page")};
    bool loaded = false;
    options.on_page_load = [&](platform::Window&, platform::LoadEvent event, const std::string&) {
        loaded = loaded || event == platform::LoadEvent::finished;
    };
    install(*env->app, options);
    auto window = env->app->create_window(std::move(options));
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    (*window)->evaluate("document.getElementById('get').click(); 0");
    EXPECT_TRUE(spin_until([&] { return fs::exists(target / "report (1).pdf"); }));
    EXPECT_TRUE(spin_until([&] { return fs::is_empty(cache()); }));
    EXPECT_EQ(read_file(target / "report (1).pdf"), "%PDF-new");
    EXPECT_EQ(read_file(target / "report.pdf"), "already here");
}

}  // namespace
