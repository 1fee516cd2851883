/*
 * Connects the update engine to the running application by filling an `Env` with callbacks and
 * registering one shared `Updates` as application state. `start` has to come first: the later
 * entry points look that state up with `try_state` and do nothing while it is absent. The loop and
 * the checks are handed to the runtime, while changes to the menu item and scripts for the bar go
 * through `on_main`. The callbacks hold `app` by reference, so it must outlive them.
 */
#include "tallowcreek_desktop_lib/updates/app_updates.hpp"

#include "platform/notify.hpp"
#include "platform/runtime.hpp"

#include <iostream>
#include <system_error>

namespace tallowcreek_desktop_lib::updates {
namespace {

constexpr std::string_view main_label = "main";

// The error code overload does not throw on failure; it returns an empty path, which leaves both
// the install folder and the executable name in `app_env` empty.
std::filesystem::path running_executable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

class MainThreadItem final : public MenuItem {
public:
    MainThreadItem(platform::App& app, std::function<void(const std::string&)> set_text,
                   std::function<void(bool)> set_enabled)
        : app_(app), set_text_(std::move(set_text)), set_enabled_(std::move(set_enabled)) {}
    void set_text(const std::string& text) override {
        // The task takes its own copies of the callback and the text, so it needs neither this
        // item nor the caller's string when it runs. An unset callback makes the change a no-op.
        if (set_text_) app_.on_main([set = set_text_, text] { set(text); });
    }
    void set_enabled(bool enabled) override {
        if (set_enabled_) app_.on_main([set = set_enabled_, enabled] { set(enabled); });
    }

private:
    platform::App& app_;
    std::function<void(const std::string&)> set_text_;
    std::function<void(bool)> set_enabled_;
};

}  // namespace

std::shared_ptr<MenuItem> main_thread_item(platform::App& app, std::function<void(const std::string&)> set_text,
                                           std::function<void(bool)> set_enabled) {
    return std::make_shared<MainThreadItem>(app, std::move(set_text), std::move(set_enabled));
}

Env app_env(platform::App& app, AppOptions options) {
    Env env;
    env.settings = built_in_settings();
    if (options.endpoints) env.settings.endpoints = std::move(*options.endpoints);
    // An application without a version of its own keeps the one from the built-in settings.
    env.settings.current_version = app.info().version.empty() ? env.settings.current_version : app.info().version;
    auto executable = running_executable();
    // For a program at /opt/demo/app the folder is /opt/demo and the executable is "app".
    env.install_folder = executable.parent_path();
    env.executable = executable.filename().string();
    env.notify = [](const std::string& title, const std::string& body) { platform::notify::show(title, body); };
    env.show_bar = [&app](const std::string& script) {
        // The window is looked up inside the main thread task, so a window that is gone by then is
        // simply skipped.
        app.on_main([&app, script] {
            if (auto* window = app.window(main_label)) window->evaluate(script);
        });
    };
    env.restart = [&app, restart = std::move(options.restart)] {
        if (restart) {
            restart(app);
            return;
        }
        // Only a failed restart comes back, so the sentence is written after it did.
        auto failed = app.restart();
        std::cerr << "Update installed, but the restart failed: " << failed << "\n";
    };
    env.spawn = [&app](std::function<void(std::stop_token)> task) {
        app.state<platform::Runtime>().spawn(std::move(task));
    };
    return env;
}

void start(platform::App& app, std::shared_ptr<MenuItem> item, AppOptions options) {
    auto updates = std::make_shared<Updates>();
    updates->item = std::move(item);
    updates->env = app_env(app, std::move(options));
    // When a state is already registered, the new one is dropped here, before the spawn, so no
    // second loop starts.
    if (!app.manage(updates)) return;
    app.state<platform::Runtime>().spawn([updates](std::stop_token stop) { run_loop(*updates, stop); });
}

void check(platform::App& app, bool by_hand) {
    auto updates = app.try_state<Updates>();
    if (!updates) return;
    app.state<platform::Runtime>().spawn([updates, by_hand](std::stop_token stop) { check(*updates, by_hand, stop); });
}

void tray_clicked(platform::App& app) {
    if (auto updates = app.try_state<Updates>()) tray_clicked(*updates);
}

void restart_to_update(platform::App& app) {
    // Runs on the caller's thread, unlike `check`, which goes through the runtime.
    if (auto updates = app.try_state<Updates>()) restart_to_update(*updates);
}

void show_bar_everywhere(platform::App& app, const std::string& version) {
    if (auto updates = app.try_state<Updates>()) show_bar_everywhere(*updates, version);
}

std::function<void(platform::Window&, platform::LoadEvent, const std::string&)> page_load_hook(platform::App& app) {
    return [&app](platform::Window& window, platform::LoadEvent event, const std::string&) {
        // A newly loaded page starts without the bar, and only a finished load is given it again.
        if (event != platform::LoadEvent::finished) return;
        auto updates = app.try_state<Updates>();
        if (!updates) return;
        if (auto script = bar_after_load(*updates)) window.evaluate(*script);
    };
}

}  // namespace tallowcreek_desktop_lib::updates
