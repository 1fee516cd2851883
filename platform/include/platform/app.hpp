#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"
#include "platform/ipc.hpp"
#include "platform/window.hpp"

namespace platform {

struct AppInfo {
    std::string identifier;  // reverse-domain application id, e.g. "com.example.desktop"
    std::string name;        // display name
    std::string version;
};

// One embedded page as served on the app scheme.
struct Page {
    std::string content_type;
    std::string bytes;
};
using PageSource = std::function<std::optional<Page>(std::string_view path)>;

// The application: one per process, made on the main thread. It owns the windows, the
// managed state, the command table and the access check.
class App {
public:
    // args are the process's arguments, program name first; restart() starts the same
    // executable with them again.
    App(AppInfo info, std::vector<std::string> args);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppInfo& info() const { return info_; }
    const std::vector<std::string>& args() const { return args_; }

    // ---- managed state: registered once, reached by type from any thread ----
    // A second registration of the same type keeps the first and answers false.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_lock_);
        return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(state_lock_);
        auto found = state_.find(std::type_index(typeid(T)));
        if (found == state_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }
    // Reaching state that was never registered is a broken invariant: the process ends.
    template <class T>
    T& state() const {
        auto value = try_state<T>();
        if (!value) missing_state(typeid(T).name());
        return *value;
    }

    // ---- commands ----
    ipc::Registry& commands() { return commands_; }
    // Without a check every call is refused.
    void set_access(ipc::AccessCheck check) { access_ = std::move(check); }
    // The embedded pages served on tc://app/.
    void set_pages(PageSource pages) { pages_ = std::move(pages); }

    // ---- threads ----
    // Runs fn on the main thread: at once when called there, else queued to the main loop
    // (in order), to run once the loop turns.
    void on_main(std::function<void()> fn) const;
    static bool is_main_thread();

    // ---- windows (main thread) ----
    Expected<Window*> create_window(WindowOptions options);
    Window* window(std::string_view label) const;
    std::vector<Window*> windows() const;

    // ---- lifecycle ----
    // Called once in the first instance, on the main thread, before the first event.
    // An error stops the start: run() prints it after "error while starting {name}: ".
    void on_setup(std::function<Expected<void>(App&)> setup) { setup_ = std::move(setup); }
    // A later launch of the application hands its arguments and working folder here and exits.
    void on_second_launch(std::function<void(App&, std::vector<std::string>, std::string)> handler) {
        second_launch_ = std::move(handler);
    }
    // Runs the main loop under the single-instance name until quit(); returns the exit status.
    int run();
    void quit(int status = 0);
    // Releases the single-instance name and replaces the process by the same executable with
    // the same arguments. Returns only when exec failed (with the reason).
    Error restart();

    // The icon of windows that set none: size x size pixels of 8-bit RGBA, rows top to bottom.
    static void set_default_icon(std::string_view rgba, int size);

    // For the platform's own web views.
    const ipc::AccessCheck& access() const { return access_; }
    const PageSource& pages() const { return pages_; }
    void forget_window(Window* window);
    const std::function<Expected<void>(App&)>& setup() const { return setup_; }
    const std::function<void(App&, std::vector<std::string>, std::string)>& second_launch() const {
        return second_launch_;
    }
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    [[noreturn]] static void missing_state(const char* type);

    AppInfo info_;
    std::vector<std::string> args_;
    mutable std::mutex state_lock_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    ipc::Registry commands_;
    ipc::AccessCheck access_;
    PageSource pages_;
    std::function<Expected<void>(App&)> setup_;
    std::function<void(App&, std::vector<std::string>, std::string)> second_launch_;
    std::unique_ptr<Impl> impl_;
};

// The app scheme and host under which the embedded pages are served: pages there are the
// application's own.
inline constexpr std::string_view app_scheme = "tc";
inline constexpr std::string_view app_host = "app";
// "index.html" → "tc://app/index.html"; absolute addresses are returned unchanged.
std::string resolve_page_url(std::string_view url);

}  // namespace platform
