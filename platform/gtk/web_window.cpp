#include "web_window.hpp"

#include <sys/random.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app_impl.hpp"
#include "bridge.hpp"
#include "platform/acceleration.hpp"
#include "platform/placement.hpp"
#include "platform/startup_marks.hpp"
#include "platform/shortcuts.hpp"

namespace platform {
namespace {

constexpr const char* window_key = "tc-window";

bool is_app_page(std::string_view url) {
    std::string text(url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    bool app = g_ascii_strcasecmp(g_uri_get_scheme(uri), "tc") == 0 && g_uri_get_host(uri) &&
               g_ascii_strcasecmp(g_uri_get_host(uri), "app") == 0;
    g_uri_unref(uri);
    return app;
}

// Scheme, host and port, for telling a same-document address change from a new page.
std::string origin_of(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string origin = std::string(g_uri_get_scheme(uri)) + "://" + (g_uri_get_host(uri) ? g_uri_get_host(uri) : "") +
                         ":" + std::to_string(g_uri_get_port(uri));
    g_uri_unref(uri);
    return origin;
}

bool is_app_scheme(std::string_view url) {
    return url.size() >= 3 && g_ascii_strncasecmp(url.data(), "tc:", 3) == 0;
}

WebWindow* self_of(gpointer data) { return static_cast<WebWindow*>(data); }

// What this display's window manager puts around our windows, learnt from the first window it
// framed. Until then a guess on the large side, so that a first window fits all the same.
Frame known_frame{4, 40, 4, 4};

// The frame of a window the window manager has framed (it has been mapped on the screen).
std::optional<Frame> frame_of(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native) return std::nullopt;
    GdkRectangle outer{};
    gdk_window_get_frame_extents(native, &outer);
    int x = 0, y = 0;
    gdk_window_get_origin(native, &x, &y);
    const int width = gdk_window_get_width(native), height = gdk_window_get_height(native);
    Frame frame{x - outer.x, y - outer.y, outer.x + outer.width - x - width, outer.y + outer.height - y - height};
    if (frame.left < 0 || frame.top < 0 || frame.right < 0 || frame.bottom < 0) return std::nullopt;
    return frame;
}

void set_min_size(GtkWindow* window, const std::optional<Size>& min) {
    if (!min) return;
    GdkGeometry hints{};
    hints.min_width = min->width;
    hints.min_height = min->height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// A page that a window was opened for may close it again. The web view allows that only to
// windows it made for the page itself, so a window made apart hears of it from this.
constexpr const char* close_handler = "tc_close";
constexpr const char* close_script = R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tc_close;
  const close = window.close;
  if (!handler || typeof close !== 'function') return;
  window.close = function () {
    close.call(window);
    if (!window.closed) handler.postMessage('');
  };
})();)JS";

// Carries one answer back to the page on the main thread. The reply and the script context
// belong to the main thread, so they are released there too.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void answer_page(const App& app, std::shared_ptr<PendingReply> pending, std::string text) {
    app.on_main([pending, text = std::move(text)] {
        JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
    });
}

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

WebWindow* window_of(WebKitWebView* view) {
    return view ? static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), window_key)) : nullptr;
}

WebWindow::WebWindow(App& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

WebWindow::~WebWindow() {
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_set_data(G_OBJECT(view_), window_key, nullptr);
    }
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (page_content_) g_object_unref(page_content_);
    if (window_ && !destroyed_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

Expected<void> WebWindow::build() {
    content_ = webkit_user_content_manager_new();
    for (const auto& script : options_.init_scripts) {
        WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, user);
        webkit_user_script_unref(user);
    }
    if (options_.bridge) {
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge::handler,
                                                                                    bridge::world))
            return std::unexpected("The page bridge could not be set up.");
        WebKitUserScript* page = webkit_user_script_new(bridge::page_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        WebKitUserScript* relay = webkit_user_script_new_for_world(
            bridge::relay_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            bridge::world, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, relay);
        webkit_user_content_manager_add_script(content_, page);
        webkit_user_script_unref(page);
        webkit_user_script_unref(relay);
        g_signal_connect(content_, "script-message-with-reply-received::tc_ipc", G_CALLBACK(on_message), this);
    }

    // A web view related to its opener's runs its page with the opener's scripts, whatever
    // it was given, so a window that must not carry them is made apart.
    auto* opener = dynamic_cast<WebWindow*>(options_.opener);
    const bool joined = opener && opener->view_ && options_.joins_opener;
    if (joined)
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->view_,
                                             "user-content-manager", content_, nullptr));
    else
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.impl().web_context(),
                                             "user-content-manager", content_, nullptr));
    if (!view_) return std::unexpected("The web view could not be made.");
    startup_mark("web-view " + options_.label);
    page_content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(joined ? opener->page_content_ : content_));
    if (opener && !joined && webkit_user_content_manager_register_script_message_handler(content_, close_handler)) {
        WebKitUserScript* closing = webkit_user_script_new(close_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, closing);
        webkit_user_script_unref(closing);
        g_signal_connect(content_, "script-message-received::tc_close", G_CALLBACK(on_close_asked), this);
    }
    g_object_set_data(G_OBJECT(view_), window_key, this);
    if (!composite_with_gpu())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_resizable(window_, options_.resizable);
    {
        Size wanted = options_.size;
        if (options_.features.width && options_.features.height)
            wanted = {*options_.features.width, *options_.features.height};
        std::optional<Point> asked;
        if (options_.features.x && options_.features.y) asked = Point{*options_.features.x, *options_.features.y};
        fit_to_monitor(wanted, asked);
    }
    if (options_.always_on_top) gtk_window_set_keep_above(window_, TRUE);
    if (options_.theme) set_theme(*options_.theme);
    // The default menu's Quit, which the desktop gives Ctrl+Q, works from every window.
    (void)add_shortcut(*this, "<Control>q", [&app = app_] { app.quit(0); });
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "show", G_CALLBACK(on_show), this);
    g_signal_connect(window_, "hide", G_CALLBACK(on_hide), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);

    // A window made for a page's request is shown when its page is ready; the web view
    // loads the requested address itself, or, apart, the opener hands it over.
    if (joined) return {};
    if (opener) {
        if (options_.visible) show();
        return {};
    }
    navigate(resolve_page_url(options_.url));
    if (options_.visible) show();
    return {};
}

void WebWindow::navigate(const std::string& url) {
    if (destroyed_) return;
    own_navigation_ = url;
    webkit_web_view_load_uri(view_, url.c_str());
}

void WebWindow::reload() {
    if (destroyed_) return;
    webkit_web_view_reload(view_);
}


void WebWindow::evaluate(const std::string& script, std::function<void(Expected<std::string>)> done) {
    if (destroyed_) {
        if (done) done(std::unexpected("The window is closed."));
        return;
    }
    auto* callback = new std::function<void(Expected<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Expected<std::string>)>> finish(
                static_cast<std::function<void(Expected<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string why = error ? error->message : "The script did not run.";
                g_clear_error(&error);
                if (*finish) (*finish)(std::unexpected(why));
                return;
            }
            std::string text = "null";
            if (!jsc_value_is_undefined(value)) {
                if (char* json = jsc_value_to_json(value, 0)) {
                    text = json;
                    g_free(json);
                }
            }
            g_object_unref(value);
            if (*finish) (*finish)(std::move(text));
        },
        callback);
}

void WebWindow::print() {
    if (destroyed_) return;
    // The print dialog runs its own loop; starting it from the idle queue lets the command
    // that asked for it answer first.
    WebKitWebView* kept = WEBKIT_WEB_VIEW(g_object_ref(view_));
    g_idle_add_once(
        [](gpointer data) {
            auto* view = static_cast<WebKitWebView*>(data);
            if (gtk_widget_get_toplevel(GTK_WIDGET(view)) && window_of(view)) {
                WebKitPrintOperation* operation = webkit_print_operation_new(view);
                webkit_print_operation_run_dialog(operation, window_of(view)->native_window());
                g_object_unref(operation);
            }
            g_object_unref(view);
        },
        kept);
}

void WebWindow::show() {
    if (destroyed_) return;
    gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::hide() {
    if (destroyed_) return;
    gtk_widget_hide(GTK_WIDGET(window_));
}

void WebWindow::focus() {
    if (destroyed_) return;
    gtk_window_present(window_);
}

void WebWindow::unminimize() {
    if (destroyed_) return;
    gtk_window_deiconify(window_);
}

void WebWindow::maximize() {
    if (destroyed_) return;
    maximized_ = true;
    gtk_window_maximize(window_);
}

void WebWindow::center() {
    if (destroyed_) return;
    auto screen = monitor();
    if (!screen) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        return;
    }
    // A resize asked for a moment ago has not reached the window yet: centre the size it is
    // becoming, and once more when it has it.
    const Size inner = resize_pending_ ? requested_ : size();
    const auto placed = place(inner, std::nullopt, screen->work_area, frame(), true);
    gtk_window_move(window_, placed.at->x, placed.at->y);
    center_pending_ = resize_pending_;
}

Frame WebWindow::frame() const {
    if (!framed_) return known_frame;
    return frame_of(window_).value_or(known_frame);
}

void WebWindow::fit_to_monitor(Size wanted, std::optional<Point> asked) {
    const auto screen = monitor();
    Placement placed{wanted, options_.min_size, std::nullopt};
    if (screen) placed = place(wanted, options_.min_size, screen->work_area, frame(), options_.centered, asked);
    else if (asked) placed.at = asked;
    set_min_size(window_, placed.min_size);
    requested_ = placed.size;
    gtk_window_set_default_size(window_, placed.size.width, placed.size.height);
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) set_size(placed.size);
    if (placed.at) gtk_window_move(window_, placed.at->x, placed.at->y);
}

// The frame is known once the window manager has framed the window: the smallest size is cut
// to it, and a window that still reaches past the work area is brought inside.
gboolean WebWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = self_of(data);
    if (!self->framed_) startup_mark("mapped " + self->options_.label);
    // On its first showing the window may not have the size last asked for yet.
    const Size wanted = self->framed_ ? self->size() : self->requested_;
    self->framed_ = true;
    const auto frame = frame_of(self->window_);
    const auto screen = self->monitor();
    if (!frame || !screen) return FALSE;
    known_frame = *frame;
    const Rect& area = screen->work_area;
    const auto placed = place(wanted, self->options_.min_size, area, *frame, false);
    set_min_size(self->window_, placed.min_size);
    // The window manager sizes a maximized window, and may not have said so yet.
    if (self->maximized_ || gtk_window_is_maximized(self->window_)) return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(self->window_, &x, &y);
    const Size inner = self->size();
    const Point at = inside({x, y}, placed.size, area, *frame);
    if (placed.size.width != inner.width || placed.size.height != inner.height) self->set_size(placed.size);
    if (at.x != x || at.y != y) gtk_window_move(self->window_, at.x, at.y);
    return FALSE;
}

gboolean WebWindow::on_state(GtkWidget*, GdkEvent* event, gpointer data) {
    const auto& state = event->window_state;
    if (state.changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        self_of(data)->maximized_ = (state.new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = self_of(data);
    if (!self->resize_pending_) return FALSE;
    const auto& configure = event->configure;
    if (configure.width == self->size_before_.width && configure.height == self->size_before_.height &&
        (configure.width != self->requested_.width || configure.height != self->requested_.height))
        return FALSE;
    self->resize_pending_ = false;
    if (self->center_pending_) {
        self->center_pending_ = false;
        self->center();
    }
    return FALSE;
}

void WebWindow::request_attention() { gtk_window_set_urgency_hint(window_, TRUE); }
void WebWindow::set_title(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

void WebWindow::set_theme(Theme theme) {
    // GTK 3 chooses light or dark per screen; the application asks every window alike.
    GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(window_));
    if (settings) g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::dark, nullptr);
}

void WebWindow::set_always_on_top(bool on) { gtk_window_set_keep_above(window_, on); }
void WebWindow::set_size(Size logical) {
    if (destroyed_) return;
    if (!resize_pending_) size_before_ = size();
    requested_ = logical;
    resize_pending_ = framed_;
    gtk_window_resize(window_, logical.width, logical.height);
}

Size WebWindow::size() const {
    Size inner;
    gtk_window_get_size(window_, &inner.width, &inner.height);
    return inner;
}

int WebWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
bool WebWindow::is_focused() const { return gtk_window_is_active(window_); }
bool WebWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

std::optional<Monitor> WebWindow::monitor() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!display) return std::nullopt;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* found = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
    if (!found) found = gdk_display_get_primary_monitor(display);
    if (!found && gdk_display_get_n_monitors(display) > 0) found = gdk_display_get_monitor(display, 0);
    if (!found) return std::nullopt;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(found, &geometry);
    gdk_monitor_get_workarea(found, &work);
    return Monitor{{geometry.x, geometry.y, geometry.width, geometry.height},
                   {work.x, work.y, work.width, work.height},
                   gdk_monitor_get_scale_factor(found)};
}

void WebWindow::close() {
    // GTK queues one request per call and keeps track of the last only, so a second request
    // before the first is handled could reach a window already gone.
    if (close_pending_ || destroyed_) return;
    close_pending_ = true;
    gtk_window_close(window_);
}
void WebWindow::destroy() {
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Each page gets a fresh token, so a call still made by the page that was there before is
// not taken for one of the new page.
void WebWindow::arm_bridge() {
    token_.clear();
    if (options_.bridge) {
        static constexpr char hex[] = "0123456789abcdef";
        unsigned char bytes[16];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            // Without a token nothing can be called, which is the safe way to fail.
            std::fprintf(stderr, "window %s: no random bytes for its page bridge\n", options_.label.c_str());
        } else {
            for (auto b : bytes) {
                token_ += hex[b >> 4];
                token_ += hex[b & 15];
            }
        }
    }
    std::string script = bridge::arm_script(token_);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), bridge::world,
                                        nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::emit(WindowEvent event) {
    if (options_.on_event) options_.on_event(*this, event);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = self_of(data);
    self->close_pending_ = false;
    return self->options_.on_close_requested && self->options_.on_close_requested(*self) ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = self_of(data);
    self->destroyed_ = true;
    g_signal_handlers_disconnect_by_data(self->window_, self);
    g_signal_handlers_disconnect_by_data(self->view_, self);
    g_object_set_data(G_OBJECT(self->view_), window_key, nullptr);
    self->view_ = nullptr;
    self->emit(WindowEvent::destroyed);
    self->app_.forget_window(self);
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = self_of(data);
    gtk_window_set_urgency_hint(self->window_, FALSE);
    self->emit(WindowEvent::focused);
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    self_of(data)->emit(WindowEvent::unfocused);
    return FALSE;
}

void WebWindow::on_show(GtkWidget*, gpointer data) { self_of(data)->emit(WindowEvent::shown); }
void WebWindow::on_hide(GtkWidget*, gpointer data) { self_of(data)->emit(WindowEvent::hidden); }

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = self_of(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->provisional_ = true;
        if (self->options_.on_page_load) self->options_.on_page_load(*self, LoadEvent::started, url);
        break;
    case WEBKIT_LOAD_COMMITTED:
        self->provisional_ = false;
        self->committed_ = url;
        self->arm_bridge();
        break;
    case WEBKIT_LOAD_FINISHED:
        self->provisional_ = false;
        startup_mark("loaded " + self->options_.label + " " + url.substr(0, url.find(':')));
        if (self->options_.on_page_load) self->options_.on_page_load(*self, LoadEvent::finished, url);
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    }
}

gboolean WebWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
    // A load that fails before it commits leaves the page that was there. The web view may
    // have named the load's address before it said the load began; it names the page again now.
    auto* self = self_of(data);
    self->provisional_ = false;
    const char* uri = event == WEBKIT_LOAD_COMMITTED ? nullptr : webkit_web_view_get_uri(view);
    if (uri && !self->committed_.empty() && origin_of(uri) == origin_of(self->committed_)) self->committed_ = uri;
    return FALSE;
}

void WebWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
    // Between loads the address changes only within the same document (history.pushState,
    // fragments); during a load it names a page that is not shown yet and must not count.
    auto* self = self_of(data);
    if (self->provisional_) return;
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (!uri || self->committed_.empty()) return;
    std::string now = uri;
    auto origin = origin_of(now);
    if (!origin.empty() && origin == origin_of(self->committed_)) self->committed_ = now;
}

void WebWindow::on_title_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = self_of(data);
    const char* title = webkit_web_view_get_title(self->view_);
    if (self->options_.on_title_changed) self->options_.on_title_changed(*self, title ? title : "");
}

bool WebWindow::navigation_allowed(const std::string& target, bool new_window) {
    // The app scheme is ours: only our own code and our own pages may open it, so a remote
    // page can neither navigate there nor open it in a window.
    if (!is_app_scheme(target)) return true;
    if (!new_window && target == own_navigation_) return true;
    return is_app_page(committed_);
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
    auto* self = self_of(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string target = webkit_uri_request_get_uri(request);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool ours = !new_window && target == self->own_navigation_;
    if (!new_window) self->own_navigation_.clear();
    if (!(ours || self->navigation_allowed(target, new_window))) {
        std::fprintf(stderr, "Refused to open %s from %s\n", target.c_str(), self->committed_.c_str());
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!new_window && self->options_.on_navigation && !self->options_.on_navigation(*self, target)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = self_of(data);
    if (!self->options_.on_new_window) return nullptr;
    NewWindowRequest request;
    request.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.opener = self;
    if (!self->navigation_allowed(request.url, true)) return nullptr;
    auto* made = dynamic_cast<WebWindow*>(self->options_.on_new_window(*self, request));
    if (!made || !made->view_) return nullptr;
    if (made->page_content_ == self->page_content_) return GTK_WIDGET(made->view_);
    // Apart from its opener: the page that asked gets no handle to it.
    webkit_web_view_load_uri(made->view_, request.url.c_str());
    return nullptr;
}

void WebWindow::on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* self = self_of(data);
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    if (properties) webkit_window_properties_get_geometry(properties, &geometry);
    std::optional<Point> asked;
    if (geometry.x > 0 || geometry.y > 0) asked = Point{geometry.x, geometry.y};
    self->fit_to_monitor(geometry.width > 0 && geometry.height > 0 ? Size{geometry.width, geometry.height} : self->size(),
                         asked);
    if (self->options_.visible) self->show();
}

void WebWindow::on_close_asked(WebKitUserContentManager*, JSCValue*, gpointer data) { self_of(data)->close(); }

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
    auto* self = self_of(data);
    auto pending = std::make_shared<PendingReply>(
        PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
    const App& app = self->app_;
    ipc::Reply answer([&app, pending](ipc::Answer result) {
        answer_page(app, pending, result ? bridge::encode_ok(dump(*result)) : bridge::encode_error(result.error()));
    });

    ipc::Call call;
    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    nlohmann::json parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) {
        answer.fail("The call could not be read.");
        return TRUE;
    }
    call.command = parsed["command"].get<std::string>();

    // The caller is the window whose current page holds the token; several windows may share
    // this handler (a window and those its pages opened).
    WebWindow* caller = nullptr;
    if (parsed.contains("token") && parsed["token"].is_string()) {
        const auto token = parsed["token"].get<std::string>();
        for (auto* window : self->app_.windows()) {
            auto* web = dynamic_cast<WebWindow*>(window);
            if (web && !web->token_.empty() && web->token_ == token) caller = web;
        }
    }
    if (!caller) {
        answer.fail(ipc::not_allowed(call.command));
        return TRUE;
    }
    call.caller = {caller->options_.label, caller->committed_, caller};

    // Who may call what is decided on our own record of the window and its page, before the
    // arguments are even looked at.
    const auto& access = self->app_.access();
    if (!access || !access(call.command, call.caller.window_label, call.caller.url)) {
        answer.fail(ipc::not_allowed(call.command));
        return TRUE;
    }
    nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
    if (args.is_null()) args = nlohmann::json::object();
    if (!args.is_object()) {
        answer.fail("invalid args for command `" + call.command + "`: the arguments must be an object");
        return TRUE;
    }
    call.args = std::move(args);
    self->app_.commands().dispatch(std::move(call), std::move(answer));
    return TRUE;
}

}  // namespace platform
