#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace platform {

class App;
class Window;

enum class Theme { light, dark };

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A monitor in logical points; scale is the factor from points to device pixels.
struct Monitor {
    Rect geometry{};
    Rect work_area{};  // without panels and docks
    int scale = 1;
};

// What a page asked for when it opened a window (window.open features).
struct WindowFeatures {
    std::optional<int> x{}, y{}, width{}, height{};
};

struct NewWindowRequest {
    std::string url{};
    // Empty here: the platform applies the page's requested geometry once the new window's
    // page is ready.
    WindowFeatures features{};
    // The window whose page asked. A window made for the request must name it as its opener.
    Window* opener = nullptr;
};

enum class LoadEvent { started, finished };

// One download, as the web view proposes it; the hook may move its destination.
struct DownloadRequest {
    std::string url{};
    std::filesystem::path proposed{};  // may be empty when the web view proposes no name
};

struct DownloadFinished {
    std::string url{};
    std::filesystem::path path{};  // where the file was written
    bool ok = false;
    std::string error{};  // the web view's reason when it failed
};

enum class WindowEvent { focused, unfocused, shown, hidden, destroyed };

struct WindowOptions {
    std::string label{};  // unique among open windows
    std::string title{};
    // An address, or the name of an embedded page ("index.html" is tc://app/index.html).
    // Ignored for a window made for a new-window request: the web view loads that itself.
    std::string url = "about:blank";
    Size size{800, 600};
    std::optional<Size> min_size{};
    WindowFeatures features{};  // applied after size
    bool resizable = true;
    bool visible = true;
    bool centered = false;
    bool always_on_top = false;
    std::optional<Theme> theme{};
    // Run at the start of every page load in the main frame, before the page's own scripts.
    // A window that joins its opener runs its opener's scripts instead (the web view shares
    // them); its calls are still its own, answered only when it has a bridge.
    std::vector<std::string> init_scripts{};
    // Whether the page may call commands at all. Viewer windows get no bridge.
    bool bridge = true;
    // Set to NewWindowRequest::opener when the window answers a new-window request.
    Window* opener = nullptr;
    // Whether a window made for a request joins its opener's web view: the asking page gets a
    // handle to it, and it shares the opener's scripts and content rules. Apart, it has only
    // its own and loads the requested address itself; the page's window.open gives null.
    bool joins_opener = true;

    // Each top-level navigation (not the first load of url): true lets it happen.
    std::function<bool(Window&, const std::string& url)> on_navigation{};
    // A page asks for a new window: answer with a window made with opener set, or nullptr
    // to deny. Without a hook every request is denied.
    std::function<Window*(Window&, const NewWindowRequest&)> on_new_window{};
    std::function<void(Window&, LoadEvent, const std::string& url)> on_page_load{};
    // Answers the destination (the proposed one or another); nullopt cancels the download.
    std::function<std::optional<std::filesystem::path>(Window&, const DownloadRequest&)> on_download{};
    // The hook the window had when the download began, told even once that window is gone.
    std::function<void(const DownloadFinished&)> on_download_finished{};
    std::function<void(Window&, const std::string& title)> on_title_changed{};
    // The person (or close()) asks to close: true keeps the window open.
    std::function<bool(Window&)> on_close_requested{};
    std::function<void(Window&, WindowEvent)> on_event{};
};

// A native window holding one web view. Created through App::create_window; every member is
// for the main thread only. The window is destroyed with its native window; look it up again
// by label after anything that may have closed it.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    // The web view's last committed address.
    virtual std::string url() const = 0;

    virtual void navigate(const std::string& url) = 0;
    virtual void reload() = 0;
    // Runs script in the page's main frame; done (if given) gets the result as JSON text
    // ("null" for undefined) or the page's error.
    virtual void evaluate(const std::string& script,
                          std::function<void(Expected<std::string>)> done = {}) = 0;
    virtual void print() = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void center() = 0;
    virtual void request_attention() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_theme(Theme theme) = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual void set_size(Size logical) = 0;
    virtual Size size() const = 0;  // inner size in logical points
    virtual int scale() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_visible() const = 0;
    virtual std::optional<Monitor> monitor() const = 0;

    // As if the person pressed the close button: on_close_requested may keep it open.
    virtual void close() = 0;
    // Closes without asking.
    virtual void destroy() = 0;

    virtual GtkWindow* native_window() const = 0;
    virtual WebKitWebView* native_webview() const = 0;
};

}  // namespace platform
