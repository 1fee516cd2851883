// The running application on a small screen of its own, 1024 x 600 under openbox with a
// panel across the top: every window it opens lies whole inside the work area, title bar
// included; page dialogs say who is asking; the keyboard closes Computer access.
#include "tallowcreek_desktop_lib/run.hpp"
#include "tallowcreek_desktop_lib/setup.hpp"
#include "tallowcreek_desktop_lib/desk/window_commands.hpp"
#include "tallowcreek_desktop_lib/tray.hpp"
#include "platform/acceleration.hpp"
#include "platform/folder_chooser.hpp"
#include "platform/tray.hpp"
#include "tallowcreek_desktop_lib/updates/updates.hpp"

#include "support/gui.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tallowcreek_desktop_lib;
using namespace std::chrono_literals;

namespace {

constexpr int panel_height = 32;

// An X server of this process's own with a window manager on it; DISPLAY names it from then on.
class SmallScreen {
public:
    SmallScreen() {
        // Another server may take the display number the first one chose; try again.
        for (int attempt = 0; attempt < 3 && !ready(); ++attempt) {
            stop_all();
            start();
        }
    }
    ~SmallScreen() { stop_all(); }
    bool ready() const { return !display_.empty() && managed(); }

private:
    void start() {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return;
        server_ = fork();
        if (server_ == 0) {
            close(pipe_fds[0]);
            const std::string fd = std::to_string(pipe_fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x600x24", "-nolisten", "tcp",
                   "-ac", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_fds[1]);
        std::string number;
        char c;
        while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipe_fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        manager_ = tc_test::start_quiet({"openbox"});
        for (int i = 0; i < 400 && !managed(); ++i) usleep(50'000);
    }
    void stop_all() {
        tc_test::stop(manager_);
        tc_test::stop(server_);
        manager_ = server_ = -1;
        display_.clear();
    }
    bool managed() const {
        // Openbox is ready for panels once it keeps the work area.
        return std::system(("xprop -display " + display_ + " -root _NET_WORKAREA 2>/dev/null | grep -q CARDINAL")
                               .c_str()) == 0;
    }
    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
};

// Reserves the top of the screen, as a desktop's top bar does.
GtkWidget* top_panel() {
    GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(panel), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_default_size(GTK_WINDOW(panel), 1024, panel_height);
    gtk_window_move(GTK_WINDOW(panel), 0, 0);
    gtk_widget_realize(panel);
    const gulong strut[12] = {0, 0, panel_height, 0, 0, 0, 0, 0, 0, 1023, 0, 0};
    gdk_property_change(gtk_widget_get_window(panel), gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 12);
    gtk_widget_show(panel);
    return panel;
}

GdkRectangle work_area() {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    return area;
}

// The window with its frame, as the window manager shows it.
GdkRectangle outer(GtkWindow* window) {
    GdkRectangle rect{};
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_frame_extents(native, &rect);
    return rect;
}

bool inside(const GdkRectangle& rect, const GdkRectangle& area) {
    return rect.width > 0 && rect.height > 0 && rect.x >= area.x && rect.y >= area.y &&
           rect.x + rect.width <= area.x + area.width && rect.y + rect.height <= area.y + area.height;
}

std::string text_of(const GdkRectangle& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

// Waits until the window manager has framed the window and it has stopped moving.
bool settled(GtkWindow* window) {
    GdkRectangle last{};
    int same = 0;
    return tc_test::spin_until([&] {
        if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
        const auto now = outer(window);
        same = now.x == last.x && now.y == last.y && now.width == last.width && now.height == last.height ? same + 1 : 0;
        last = now;
        tc_test::spin_for(50ms);
        return same >= 4;
    }, 20s);
}

GtkWidget* shown_message_dialog() {
    GtkWidget* found = nullptr;
    tc_test::spin_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* at = all; at; at = at->next)
            if (GTK_IS_MESSAGE_DIALOG(at->data) && gtk_widget_get_mapped(GTK_WIDGET(at->data))) found = GTK_WIDGET(at->data);
        g_list_free(all);
        return found != nullptr;
    }, 20s);
    return found;
}

std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<std::string> labels;
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
    if (!ok) return labels;
    GtkWidget* area = gtk_widget_get_parent(ok);
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* at = children; at; at = at->next)
        if (GTK_IS_BUTTON(at->data)) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(at->data)));
    g_list_free(children);
    return labels;
}

class SmallScreenApp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { screen_ = new SmallScreen; }
    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(screen_->ready()) << "Xvfb with openbox did not start (scripts/setup installs them)";
        context_.info.identifier += ".smallscreen";
        app_ = std::make_unique<platform::App>(context_.info,
                                               std::vector<std::string>{"small_screen", "--url", workspace_.url()});
        panel_ = top_panel();
        ASSERT_TRUE(tc_test::spin_until([] { return work_area().y == panel_height; }, 10s)) << text_of(work_area());
    }

    // The application as `run` assembles it, its setup step registered but not yet run.
    void assemble_app() {
        Seams seams;
        seams.restart = [](platform::App&) { return std::nullopt; };
        seams.update_endpoints = {{"https://127.0.0.1:9/latest.json"}};
        assemble(*app_, context_, seams);
    }

    // ... and started.
    void start() {
        assemble_app();
        const auto started = app_->setup()(*app_);
        ASSERT_TRUE(started) << started.error();
        main_ = app_->window("main");
        ASSERT_NE(main_, nullptr);
    }

    void TearDown() override {
        if (app_) tc_test::close_windows(*app_, 10s);
        if (panel_) gtk_widget_destroy(panel_);
    }

    platform::Window* open_computer_access() {
        EXPECT_TRUE(app_->state<TrayMenu>().menu.item("computer")->activate());
        platform::Window* window = nullptr;
        EXPECT_TRUE(tc_test::spin_until([&] { return (window = app_->window("computer")) != nullptr; }, 10s));
        return window;
    }

    void expect_inside(GtkWindow* window, const char* what) {
        ASSERT_TRUE(settled(window)) << what;
        EXPECT_TRUE(inside(outer(window), work_area())) << what << " at " << text_of(outer(window)) << " on "
                                                        << text_of(work_area());
        // For a look at the screen: TC_SCREENSHOTS names a folder for one picture per window.
        if (const char* folder = std::getenv("TC_SCREENSHOTS")) {
            tc_test::spin_for(300ms);
            (void)std::system(("import -window root '" + std::string(folder) + "/" + what + ".png'").c_str());
        }
    }

    static SmallScreen* screen_;
    Context context_ = build_context();
    tc_test::XdgHome home_;
    tc_test::PrivateBus bus_;
    tc_test::ScopedEnv u_{"TC_URL", nullptr};
    tc_test::ScopedEnv r_{"XDG_RUNTIME_DIR", (home_.str() + "/run").c_str()};
    tc_test::Loopback workspace_{"127.0.0.1", [](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Workspace</title><p>Tickets", "text/html");
        });
    }};
    std::unique_ptr<platform::App> app_;
    platform::Window* main_ = nullptr;
    GtkWidget* panel_ = nullptr;
};

SmallScreen* SmallScreenApp::screen_ = nullptr;

TEST_F(SmallScreenApp, TheMainWindowAndComputerAccessLieWholeInsideTheWorkArea) {
    ASSERT_NO_FATAL_FAILURE(start());
    expect_inside(main_->native_window(), "the main window");
    // Drawn without GL where the machine has no GPU for it.
    if (!platform::composite_with_gpu()) {
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(main_->native_webview())),
                  WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* computer = open_computer_access();
    ASSERT_NE(computer, nullptr);
    expect_inside(computer->native_window(), "Computer access");
    // 60 less than the 568 high work area would be under its smallest height, which still fits.
    EXPECT_EQ(computer->size().width, 760);
    EXPECT_EQ(computer->size().height, 520);

    // The ask window at its tallest, and a viewer the workspace opens.
    ASSERT_TRUE(desk::show_ask(*app_, app_->state<desk::Station>(), "call-1", 40));
    auto* ask = app_->window("ask");
    ASSERT_NE(ask, nullptr);
    expect_inside(ask->native_window(), "the ask window");
    ASSERT_TRUE(tc_test::spin_until([&] { return main_->url() == workspace_.url(); }, 30s));
    tc_test::eval(main_, "window.open('/', '', 'width=1400,height=1000,left=900,top=-300'); 0");
    platform::Window* viewer = nullptr;
    ASSERT_TRUE(tc_test::spin_until([&] {
        for (auto* window : app_->windows())
            if (window->label().starts_with("view-")) viewer = window;
        return viewer != nullptr;
    }, 20s));
    expect_inside(viewer->native_window(), "a viewer");

    // The folder chooser, over Computer access.
    auto chosen = platform::choose_folders(*app_, {"Pick the folders MIRA may open", true, "computer", home_.path()});
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(tc_test::spin_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* at = all; at; at = at->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_mapped(GTK_WIDGET(at->data))) chooser = GTK_WINDOW(at->data);
        g_list_free(all);
        return chooser != nullptr;
    }, 20s));
    expect_inside(chooser, "the folder chooser");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
}

TEST_F(SmallScreenApp, APageDialogSaysWhoIsAskingWithCancelFirst) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(tc_test::spin_until([&] { return main_->url() == workspace_.url(); }, 30s));
    std::optional<platform::Expected<std::string>> result;
    main_->evaluate("alert('Saved')", [&](platform::Expected<std::string> r) { result = std::move(r); });
    GtkWidget* dialog = shown_message_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "127.0.0.1");
    EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"OK"}));
    expect_inside(GTK_WINDOW(dialog), "the alert");
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
    ASSERT_TRUE(tc_test::spin_until([&] { return result.has_value(); }, 10s));

    result.reset();
    main_->evaluate("confirm('Close ticket 12?')", [&](platform::Expected<std::string> r) { result = std::move(r); });
    ASSERT_TRUE(tc_test::spin_until([&] { return shown_message_dialog() != dialog; }, 10s));
    dialog = shown_message_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "127.0.0.1");
    EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Cancel", "OK"}));
    // The button on the right still says yes.
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
    ASSERT_TRUE(tc_test::spin_until([&] { return result.has_value(); }, 10s));
    EXPECT_EQ(result->value_or("<error>"), "true");
}

TEST_F(SmallScreenApp, EscapeClosesComputerAccessAsItsCloseButtonDoes) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto* computer = open_computer_access();
    ASSERT_NE(computer, nullptr);
    ASSERT_TRUE(tc_test::spin_until([&] {
        return tc_test::eval(computer, "document.getElementById('add').textContent") == "\"Choose folders\"";
    }, 20s));
    GtkWindow* native = computer->native_window();
    gtk_window_present(native);
    ASSERT_TRUE(tc_test::spin_until([&] { return app_->window("computer") == nullptr || gtk_window_is_active(native); }, 10s));
    // Pressed on the keyboard, as the person would, into the window that has the focus.
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(tc_test::spin_until([&] { return app_->window("computer") == nullptr; }, 10s));
    EXPECT_NE(app_->window("main"), nullptr);
}

TEST_F(SmallScreenApp, CtrlQQuitsFromAnyWindowAsTheTraysQuitDoes) {
    assemble_app();
    struct Script {
        platform::App* app;
        bool pressed = false;
    } script{app_.get()};
    const auto step = app_->setup();
    app_->on_setup([step, &script](platform::App& app) {
        auto started = step(app);
        if (!started) return started;
        // Once Computer access has the focus, Ctrl+Q on the keyboard.
        g_timeout_add(100, [](gpointer data) -> gboolean {
            auto& s = *static_cast<Script*>(data);
            auto* computer = s.app->window("computer");
            if (!computer) {
                (void)s.app->state<TrayMenu>().menu.item("computer")->activate();
                return G_SOURCE_CONTINUE;
            }
            if (!gtk_window_is_active(computer->native_window())) return G_SOURCE_CONTINUE;
            s.pressed = std::system("xdotool key ctrl+q") == 0;
            return G_SOURCE_REMOVE;
        }, &script);
        return started;
    });
    const guint guard = g_timeout_add_seconds(60, [](gpointer app) -> gboolean {
        static_cast<platform::App*>(app)->quit(3);
        return G_SOURCE_REMOVE;
    }, app_.get());
    EXPECT_EQ(app_->run(), 0) << "still running a minute later";
    g_source_remove(guard);
    EXPECT_TRUE(script.pressed);
}

// Where the tray's image went: in the first folder that is the person's own, else nowhere,
// and the application starts either way.
class TrayIconFolder : public SmallScreenApp {
protected:
    std::filesystem::path runtime_folder() const { return home_.path() / "run" / context_.info.identifier; }
    std::filesystem::path cache_folder() const { return home_.path() / "cache" / context_.info.identifier / "tray"; }

    // The runtime folder is no use: another user's (as root, who could write anywhere) or
    // closed to this user.
    void spoil_runtime_folder() {
        std::filesystem::create_directories(home_.path() / "run");
        if (::geteuid() == 0) {
            std::filesystem::create_directories(runtime_folder());
            ASSERT_EQ(::chown(runtime_folder().c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(::chmod((home_.path() / "run").c_str(), 0500), 0);
        }
    }

    void stays_up() {
        ASSERT_TRUE(tc_test::spin_until([&] { return main_->is_visible() && main_->url() == workspace_.url(); }, 30s));
        tc_test::spin_for(1500ms);
        EXPECT_TRUE(main_->is_visible());
        EXPECT_NE(app_->try_state<platform::Tray>(), nullptr);
    }
};

TEST_F(TrayIconFolder, AnotherUsersRuntimeFolderIsPassedForTheCache) {
    ASSERT_NO_FATAL_FAILURE(spoil_runtime_folder());
    ASSERT_NO_FATAL_FAILURE(start());
    stays_up();
    EXPECT_FALSE(std::filesystem::exists(runtime_folder() / "main.png"));
    EXPECT_TRUE(std::filesystem::exists(cache_folder() / "main.png"));
    std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
}

TEST_F(TrayIconFolder, WithNoFolderToWriteInTheApplicationStartsWithoutTheImage) {
    ASSERT_NO_FATAL_FAILURE(spoil_runtime_folder());
    // A file stands where the cache and the temporary folder would be.
    home_.write("blocked");
    tc_test::ScopedEnv cache{"XDG_CACHE_HOME", (home_.str() + "/blocked").c_str()};
    tc_test::ScopedEnv temp{"TMPDIR", (home_.str() + "/blocked").c_str()};
    ASSERT_NO_FATAL_FAILURE(start());
    stays_up();
    std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
}

// As root every folder can be written; as a person the closed ones cannot. Both must hold.
TEST(TrayIconFolderAsAPerson, TheStartGoesOnWithoutRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "already running as a person";
    const auto self = std::filesystem::read_symlink("/proc/self/exe").native();
    const std::string as_nobody =
        "setpriv --reuid=65534 --regid=65534 --clear-groups env -u DBUS_SESSION_BUS_ADDRESS HOME=/tmp TMPDIR=/tmp ";
    if (std::system((as_nobody + self + " --gtest_list_tests >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "a user without root cannot reach this test";
    // Each case in a process of its own, as they run as root, so one screen's end cannot reach
    // the next; the run's own output is kept, so a failure as the person says what went wrong.
    tc_test::TempDir out;
    const auto log = (out.path() / "run.log").native();
    for (const char* name : {"AnotherUsersRuntimeFolderIsPassedForTheCache",
                             "WithNoFolderToWriteInTheApplicationStartsWithoutTheImage"}) {
        const std::string filter = std::string(" --gtest_filter=TrayIconFolder.") + name;
        const int status = std::system((as_nobody + self + filter + " >'" + log + "' 2>&1").c_str());
        const std::string said = tc_test::read_file(log);
        EXPECT_EQ(status, 0) << name << "\n" << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << name << "\n" << said;
    }
}

}  // namespace
