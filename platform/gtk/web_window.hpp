#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/placement.hpp"
#include "platform/window.hpp"

namespace platform {

// The GTK window with its one web view. Lives from create_window until GTK destroys the
// native window; the App's registry owns it.
class WebWindow final : public Window {
public:
    WebWindow(App& app, WindowOptions options);
    ~WebWindow() override;

    // Builds the widgets; false (with the reason) when the web view cannot be made.
    Expected<void> build();

    const std::string& label() const override { return options_.label; }
    std::string url() const override { return committed_; }

    void navigate(const std::string& url) override;
    void reload() override;
    void evaluate(const std::string& script, std::function<void(Expected<std::string>)> done) override;
    void print() override;

    void show() override;
    void hide() override;
    void focus() override;
    void unminimize() override;
    void maximize() override;
    void center() override;
    void request_attention() override;
    void set_title(const std::string& title) override;
    void set_theme(Theme theme) override;
    void set_always_on_top(bool on) override;
    void set_size(Size logical) override;
    Size size() const override;
    int scale() const override;
    bool is_focused() const override;
    bool is_visible() const override;
    std::optional<Monitor> monitor() const override;
    void close() override;
    void destroy() override;

    GtkWindow* native_window() const override { return window_; }
    WebKitWebView* native_webview() const override { return view_; }

    const WindowOptions& options() const { return options_; }
    // The token that the page now shown in this window calls with; empty without a bridge.
    const std::string& token() const { return token_; }
    // The scripts and content rules its page runs with: its opener's when it joined it.
    WebKitUserContentManager* page_content() const { return page_content_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_show(GtkWidget*, gpointer self);
    static void on_hide(GtkWidget*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEvent*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
    static void on_title_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_ready_to_show(WebKitWebView*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static void on_close_asked(WebKitUserContentManager*, JSCValue*, gpointer self);

    void emit(WindowEvent event);
    // Sizes (and, centred or asked for a place, places) the window for its monitor's work area.
    void fit_to_monitor(Size wanted, std::optional<Point> asked);
    Frame frame() const;
    void arm_bridge();
    bool navigation_allowed(const std::string& target, bool new_window);

    App& app_;
    WindowOptions options_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitUserContentManager* page_content_ = nullptr;
    std::string committed_;    // the address of the page the view shows
    bool provisional_ = false;  // a load has started and not yet committed
    std::string own_navigation_;  // an address we asked for, so it may be an app page
    std::string token_;
    bool close_pending_ = false;
    Size requested_{};           // the inner size last asked for
    Size size_before_{};         // the size it had when that was asked
    bool resize_pending_ = false;  // a resize of the shown window has not come back yet
    bool center_pending_ = false;  // centre again once it has
    bool framed_ = false;          // the window manager has put it on the screen
    bool maximized_ = false;       // asked to be, or is, maximized
    bool destroyed_ = false;
};

// The WebWindow that holds this web view, if any.
WebWindow* window_of(WebKitWebView* view);

}  // namespace platform
