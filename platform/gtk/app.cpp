#include "platform/app.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app_impl.hpp"
#include "platform/folders.hpp"
#include "platform/startup_marks.hpp"
#include "web_window.hpp"

namespace platform {
namespace {

std::atomic<std::thread::id> main_thread{};

std::string path_of_uri(const char* uri) {
    if (!uri) return {};
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (!path) return uri;
    std::string out = path;
    g_free(path);
    return out;
}

std::string uri_of_path(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

// Serves the embedded pages: the path must equal a page's key, and only on the app host.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<App::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    bool app_host = parsed && g_uri_get_host(parsed) && g_ascii_strcasecmp(g_uri_get_host(parsed), "app") == 0 &&
                    g_uri_get_port(parsed) == -1;
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    std::optional<Page> page;
    if (app_host && impl->app.pages()) page = impl->app.pages()(path);
    if (!page) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "There is no page %s here.", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* bytes = new std::string(std::move(page->bytes));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "tc-bytes", bytes, [](gpointer kept) { delete static_cast<std::string*>(kept); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    std::string type = page->content_type;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// What a download needs to be told of its end, taken from its window when it begins: the
// window (a viewer, say) may be closed before the download is done.
struct DownloadState {
    std::function<void(const DownloadFinished&)> finished;
    std::string error;
    bool failed = false;
};

DownloadState& state_of(WebKitDownload* download) {
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "tc-download"));
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    WebWindow* window = window_of(webkit_download_get_web_view(download));
    if (!window || !window->options().on_download) return FALSE;
    DownloadRequest request;
    WebKitURIRequest* source = webkit_download_get_request(download);
    request.url = source ? webkit_uri_request_get_uri(source) : "";
    std::string name = suggested && *suggested ? std::filesystem::path(suggested).filename().string() : "";
    if (!name.empty()) {
        auto folder = folders::download();
        request.proposed = folder ? *folder / name : std::filesystem::path(name);
    }
    auto destination = window->options().on_download(*window, request);
    if (!destination) {
        webkit_download_cancel(download);
        return TRUE;
    }
    std::string uri = uri_of_path(*destination);
    if (uri.empty()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    state_of(download).finished = window->options().on_download_finished;
    webkit_download_set_destination(download, uri.c_str());
    return TRUE;
}

void download_failed(WebKitDownload* download, GError* error, gpointer) {
    auto& state = state_of(download);
    state.failed = true;
    state.error = error && error->message ? error->message : "the download stopped";
}

void download_finished(WebKitDownload* download, gpointer) {
    auto& state = state_of(download);
    if (!state.finished) return;
    DownloadFinished finished;
    WebKitURIRequest* source = webkit_download_get_request(download);
    finished.url = source ? webkit_uri_request_get_uri(source) : "";
    finished.path = path_of_uri(webkit_download_get_destination(download));
    finished.ok = !state.failed;
    finished.error = state.error;
    state.finished(finished);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_object_set_data_full(G_OBJECT(download), "tc-download", new DownloadState,
                           [](gpointer state) { delete static_cast<DownloadState*>(state); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
}

// The web engine's cookie database follows a link at its name and would keep the person's
// sign-ins wherever the link points; only a regular file, or nothing yet, is handed to it.
bool may_hold_cookies(const std::filesystem::path& store) {
    struct stat found {};
    if (::lstat(store.c_str(), &found) != 0) return errno == ENOENT;
    return S_ISREG(found.st_mode);
}

}  // namespace

WebKitWebContext* App::Impl::web_context() {
    if (context) return context;
    // Cookies, storage and caches live in the application's own folders, so signing in to
    // the workspace survives a restart and stays apart from other programs.
    auto data = folders::data(app.info().identifier);
    auto cache = folders::cache(app.info().identifier);
    WebKitWebsiteDataManager* manager =
        data && cache ? webkit_website_data_manager_new("base-data-directory", (*data / "web").c_str(),
                                                        "base-cache-directory", (*cache / "web").c_str(), nullptr)
                      : webkit_website_data_manager_new_ephemeral();
    context = webkit_web_context_new_with_website_data_manager(manager);
    if (data) {
        std::error_code ignored;
        std::filesystem::create_directories(*data / "web", ignored);
        const auto store = *data / "web" / "cookies.sqlite";
        if (may_hold_cookies(store))
            webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                         store.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        else
            std::fprintf(stderr, "The cookie store %s is not a file, so sign-ins last until the app quits.\n",
                         store.c_str());
    }
    g_object_unref(manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_local(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), serve_page, this, nullptr);
    g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);
    startup_mark("web-context");
    return context;
}

App::App(AppInfo info, std::vector<std::string> args)
    : info_(std::move(info)), args_(std::move(args)), impl_(std::make_unique<Impl>(*this)) {
    main_thread = std::this_thread::get_id();
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    impl_->executable = error ? (args_.empty() ? std::string() : args_.front()) : self.string();
    gtk_init(nullptr, nullptr);
    g_set_prgname(info_.identifier.c_str());
    g_set_application_name(info_.name.c_str());
}

App::~App() {
    impl_->windows.clear();
    if (impl_->data_lock >= 0) ::close(impl_->data_lock);
    if (impl_->context) g_object_unref(impl_->context);
    if (impl_->gtk_app) g_object_unref(impl_->gtk_app);
}

void App::missing_state(const char* type) {
    std::fprintf(stderr, "state %s was reached before it was registered\n", type);
    std::abort();
}

bool App::is_main_thread() { return std::this_thread::get_id() == main_thread.load(); }

void App::on_main(std::function<void()> fn) const {
    if (is_main_thread()) {
        fn();
        return;
    }
    // Queued on the main loop's context, never run by a thread that happens to be able to
    // take that context for a moment (as g_main_context_invoke would).
    auto* queued = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void App::set_default_icon(std::string_view rgba, int size) {
    if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4) return;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

Expected<Window*> App::create_window(WindowOptions options) {
    if (!is_main_thread()) return std::unexpected("Windows are made on the main thread only.");
    if (options.label.empty()) return std::unexpected("A window needs a label.");
    if (impl_->windows.contains(options.label))
        return std::unexpected("A window labelled " + options.label + " already exists.");
    std::string label = options.label;
    auto window = std::make_unique<WebWindow>(*this, std::move(options));
    auto built = window->build();
    if (!built) return std::unexpected(built.error());
    Window* made = window.get();
    impl_->windows.emplace(label, std::move(window));
    return made;
}

Window* App::window(std::string_view label) const {
    auto found = impl_->windows.find(label);
    return found == impl_->windows.end() ? nullptr : found->second.get();
}

std::vector<Window*> App::windows() const {
    std::vector<Window*> all;
    for (const auto& [label, window] : impl_->windows) all.push_back(window.get());
    return all;
}

void App::forget_window(Window* window) {
    for (auto it = impl_->windows.begin(); it != impl_->windows.end(); ++it) {
        if (it->second.get() != window) continue;
        // The native window is still being torn down; the object goes once that is over.
        auto* leaving = it->second.release();
        impl_->windows.erase(it);
        g_idle_add_once([](gpointer data) { delete static_cast<WebWindow*>(data); }, leaving);
        return;
    }
}

namespace {

// The command line is the application's own. The framework's options (--gapplication-service,
// GTK's --display and the like) are not read: every argument reaches setup as given, and a
// second launch hands its arguments to the first copy unchanged.
gboolean keep_command_line(GApplication*, gchar***, int*) { return FALSE; }

GType own_args_application_type() {
    static const GType type = g_type_register_static_simple(
        GTK_TYPE_APPLICATION, "TcOwnArgsApplication", sizeof(GtkApplicationClass),
        [](gpointer type_class, gpointer) { G_APPLICATION_CLASS(type_class)->local_command_line = keep_command_line; },
        sizeof(GtkApplication), nullptr, G_TYPE_FLAG_NONE);
    return type;
}

constexpr int already_running_status = 1;

// Two copies on one data folder would both append to the action log and break its chain, and
// without a session bus nothing else keeps them apart. The lock is held on the folder's
// descriptor while the App lives; it is close-on-exec, so a restart gives it up by exec alone.
bool lock_data_folder(App::Impl& impl) {
    auto folder = folders::data(impl.app.info().identifier);
    if (!folder) return true;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        impl.data_lock = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return true;
    std::fprintf(stderr, "%s is already running with its data in %s, so this copy ends.\n",
                 impl.app.info().name.c_str(), folder->c_str());
    return false;
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* line, gpointer data) {
    auto* app = static_cast<App*>(data);
    auto& impl = app->impl();
    if (!g_application_command_line_get_is_remote(line) && !impl.started) {
        impl.started = true;
        if (!lock_data_folder(impl)) {
            impl.exit_status = already_running_status;
            return already_running_status;
        }
        g_application_hold(gapp);
        startup_mark("single-instance");
        if (app->setup()) {
            auto done = app->setup()(*app);
            if (!done) {
                std::fprintf(stderr, "error while starting %s: %s\n", app->info().name.c_str(), done.error().c_str());
                impl.exit_status = 1;
                g_application_quit(gapp);
            }
        }
        startup_mark("setup-done");
        return 0;
    }
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    if (app->second_launch()) app->second_launch()(*app, std::move(args), cwd ? cwd : "");
    return 0;
}

// Asks the bus for the single-instance name (or gives it back) and waits for the answer.
void call_bus_for_name(GDBusConnection* bus, const char* method, GVariant* arguments) {
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, arguments, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

constexpr guint32 name_do_not_queue = 4;

// Libraries open descriptors without close-on-exec (random devices, system statistics); the
// restarted process would carry them, one more set with every restart.
void close_on_exec_beyond_standard() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* open_fds = ::opendir("/proc/self/fd");
    if (!open_fds) return;
    const int own = ::dirfd(open_fds);
    while (const dirent* entry = ::readdir(open_fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(open_fds);
}

}  // namespace

int App::run() {
    // Without a session bus there is no single-instance name to hold; the lock on the data
    // folder then keeps a second copy from starting.
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        g_object_unref(bus);
    } else {
        std::fprintf(stderr, "No session bus (%s), so a second launch cannot reach this copy\n",
                     error ? error->message : "unknown error");
        g_clear_error(&error);
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    impl_->gtk_app = GTK_APPLICATION(
        g_object_new(own_args_application_type(), "application-id", info_.identifier.c_str(), "flags", flags, nullptr));
    g_signal_connect(impl_->gtk_app, "command-line", G_CALLBACK(on_command_line), this);
    std::vector<char*> argv;
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(impl_->gtk_app), static_cast<int>(args_.size()), argv.data());
    return impl_->exit_status != 0 ? impl_->exit_status : status;
}

void App::quit(int status) {
    impl_->exit_status = status;
    if (impl_->gtk_app) g_application_quit(G_APPLICATION(impl_->gtk_app));
}

Error App::restart() {
    // The new process must find the single-instance name free, or it would hand its
    // arguments to this one and exit; so the name is given back, and the bus has said so,
    // before exec.
    GDBusConnection* bus =
        impl_->gtk_app ? g_application_get_dbus_connection(G_APPLICATION(impl_->gtk_app)) : nullptr;
    if (bus) call_bus_for_name(bus, "ReleaseName", g_variant_new("(s)", info_.identifier.c_str()));
    std::vector<char*> argv;
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    close_on_exec_beyond_standard();
    execv(impl_->executable.c_str(), argv.data());
    const int error = errno;
    // Still this process: it takes the name back, so a later launch finds it again.
    if (bus) call_bus_for_name(bus, "RequestName", g_variant_new("(su)", info_.identifier.c_str(), name_do_not_queue));
    return "The application could not be started again: " + std::string(std::strerror(error));
}

std::string resolve_page_url(std::string_view url) {
    if (url.find(':') != std::string_view::npos) return std::string(url);
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    return std::string(app_scheme) + "://" + std::string(app_host) + "/" + std::string(url);
}

}  // namespace platform
