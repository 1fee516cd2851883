#include "tallowcreek_desktop_lib/setup.hpp"

#include "tallowcreek_desktop_lib/updates/app_updates.hpp"

#include "platform/folders.hpp"
#include "platform/ipc.hpp"
#include "platform/notify.hpp"
#include "platform/runtime.hpp"

#include <iostream>
#include <memory>

namespace tallowcreek_desktop_lib {

ConfigFolder config_folder(const platform::App& app) {
    auto folder = platform::folders::config(app.info().identifier);
    if (!folder) return std::nullopt;
    return *folder;
}

void switch_workspace(platform::App& app, bool demo, const Seams& seams) {
    write_setting(config_folder(app), setting::workspace, demo ? "demo" : "live");
    if (seams.restart) {
        seams.restart(app);
        return;
    }
    // Only a failed exec comes back; the application keeps running on its old choice.
    std::cerr << app.restart() << "\n";
}

namespace {

// The shell's commands as they meet the running application.
class AppShellHost final : public ShellHost {
public:
    AppShellHost(platform::App& app, Seams seams) : app_(app), seams_(std::move(seams)) {}

    Shell& shell() override { return app_.state<Shell>(); }
    void notify(const std::string& title, const std::string& body) override { platform::notify::show(title, body); }
    void write_setting(std::string_view key, std::string_view value) override {
        tallowcreek_desktop_lib::write_setting(config_folder(app_), key, value);
    }
    std::optional<std::string> restart() override {
        if (seams_.restart) return seams_.restart(app_);
        auto failed = app_.restart();
        std::cerr << failed << "\n";
        return failed;
    }
    void set_theme(bool night) override {
        for (auto* window : app_.windows()) window->set_theme(night ? platform::Theme::dark : platform::Theme::light);
    }
    void print(const Call& call) override {
        if (auto* window = app_.window(call.window)) window->print();
    }
    void restart_to_update() override { updates::restart_to_update(app_); }
    void run_async(std::function<void()> task) override {
        app_.state<platform::Runtime>().spawn([task = std::move(task)](std::stop_token) { task(); });
    }

private:
    platform::App& app_;
    Seams seams_;
};

Call from_platform(const platform::ipc::Call& call) {
    return {.command = call.command, .args = call.args, .window = call.caller.window_label, .url = call.caller.url};
}

}  // namespace

void register_commands(platform::App& app, CommandBodies bodies, Seams seams) {
    // The commands keep the host and the dispatcher alive for as long as the table holds them.
    struct Router {
        Router(platform::App& app, CommandBodies bodies, Seams seams)
            : host(app, std::move(seams)), dispatcher(host, std::move(bodies)) {}
        AppShellHost host;
        Dispatcher dispatcher;
    };
    auto router = std::make_shared<Router>(app, std::move(bodies), std::move(seams));
    for (const auto& command : command_table()) {
        // A command without a body stays out of the platform's table, which answers it as unknown.
        if (!router->dispatcher.handles(command.name)) continue;
        const std::string name(command.name);
        if (command.runs == Runs::sync) {
            app.commands().sync(name, [router](const platform::ipc::Call& call) -> platform::ipc::Answer {
                std::optional<Answer> answer;
                router->dispatcher.dispatch(from_platform(call), [&answer](Answer given) { answer = std::move(given); });
                // Only a restart leaves a command without an answer, and only in tests, which
                // record it instead of doing it.
                return answer.value_or(nlohmann::json());
            });
        } else {
            app.commands().async(name, [router](platform::ipc::Call call, platform::ipc::Reply reply) {
                auto shared = std::make_shared<platform::ipc::Reply>(std::move(reply));
                router->dispatcher.dispatch(from_platform(call), [shared](Answer given) { (*shared)(std::move(given)); });
            });
        }
    }
}

}  // namespace tallowcreek_desktop_lib
