#include "tallowcreek_desktop_lib/desk/window_commands.hpp"

#include "platform/folder_chooser.hpp"
#include "tallowcreek_desktop_lib/desk/page_commands.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tallowcreek_desktop_lib/desk/windows.hpp"
#include "tallowcreek_desktop_lib/shell.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

bool night(const platform::App& app) {
    auto shell = app.try_state<Shell>();
    return shell && shell->night.load();
}

platform::WindowOptions options_of(const WindowLook& look, const platform::App& app) {
    platform::WindowOptions options;
    options.label = std::string(look.label);
    options.title = std::string(look.title);
    options.url = std::string(look.page);
    options.size = look.size;
    options.min_size = look.min_size;
    options.centered = true;
    options.always_on_top = look.always_on_top;
    options.theme = night(app) ? platform::Theme::dark : platform::Theme::light;
    // These windows show only the application's own pages.
    options.on_navigation = [](platform::Window&, const std::string& url) { return local(url); };
    return options;
}

// Runs `work` on the main thread and waits for its outcome; at once when already there.
std::expected<void, std::string> on_main_and_wait(platform::App& app,
                                                  std::function<std::expected<void, std::string>()> work) {
    if (platform::App::is_main_thread()) return work();
    auto [sender, receiver] = platform::OneShot<std::expected<void, std::string>>::make();
    auto shared = std::make_shared<decltype(sender)>(std::move(sender));
    app.on_main([shared, work = std::move(work)] { shared->send(work()); });
    auto outcome = receiver.recv();
    if (!outcome) return std::unexpected(std::string(went_wrong));
    return *outcome;
}

}  // namespace

void fit(platform::Window& window) {
    const auto monitor = window.monitor();
    if (!monitor) return;
    const auto size = fitted(window.size(), monitor->work_area.height);
    if (!size) return;
    window.set_size(*size);
    window.center();
}

std::expected<void, std::string> show(platform::App& app, const Station& station) {
    if (platform::Window* open = app.window(computer_label)) {
        open->show();
        open->unminimize();
        open->focus();
        return {};
    }
    auto options = options_of(computer_window(), app);
    options.on_event = [station](platform::Window&, platform::WindowEvent event) {
        if (event == platform::WindowEvent::destroyed) answer_waiters(station);
    };
    auto made = app.create_window(std::move(options));
    if (!made) return std::unexpected(made.error());
    fit(**made);
    return {};
}

std::expected<void, std::string> show_ask(platform::App& app, const Station& station, const std::string& id,
                                          std::size_t rows) {
    // The old window goes without a close request, so it answers nothing.
    if (platform::Window* old = app.window(ask_label)) old->destroy();
    auto options = options_of(ask_window(rows), app);
    options.on_close_requested = [station, id](platform::Window&) {
        (void)take_and_answer(station, id, "deny");
        return false;
    };
    auto made = app.create_window(std::move(options));
    if (!made) return std::unexpected(made.error());
    fit(**made);
    (*made)->request_attention();
    return {};
}

ShowAsk ask_shower(platform::App& app, const Station& station) {
    return [&app, station](const std::string& id, std::size_t rows) {
        return on_main_and_wait(app, [&app, station, id, rows] { return show_ask(app, station, id, rows); });
    };
}

Answer desk_open(platform::App& app, const Station& station) {
    auto [sender, receiver] = platform::OneShot<bool>::make();
    auto added = station.with([&](Inner& inner) { inner.waiters.push_back(std::move(sender)); });
    if (!added) return std::unexpected(added.error());
    if (auto shown = on_main_and_wait(app, [&app, station] { return show(app, station); }); !shown)
        return std::unexpected(shown.error());
    auto open = receiver.recv();
    if (!open) return std::unexpected(std::string(went_wrong));
    return *open;
}

Answer desk_close(const Host& host) {
    if (host.close_window) host.close_window(computer_label);
    return nullptr;
}

void add_window_commands(CommandBodies& bodies, platform::App& app, const Host& host, const Station& station,
                         std::shared_ptr<computer::Grant> grant) {
    platform::App* application = &app;
    auto chooser = [application](platform::FolderRequest request) {
        return platform::choose_folders(*application, std::move(request));
    };
    bodies["desk_view"] = [application, station](const Call&) -> Answer {
        return desk_view(station, night(*application));
    };
    bodies["desk_pick"] = [chooser](const Call&) -> Answer { return desk_pick(chooser); };
    bodies["desk_save"] = [host, station](const Call& call) -> Answer {
        return desk_save(host, station, call.args.at("picked"));
    };
    bodies["desk_forget"] = [host, station](const Call& call) -> Answer {
        return desk_forget(host, station, call.args.at("index").get<std::uint64_t>());
    };
    bodies["desk_open"] = [application, station](const Call&) -> Answer { return desk_open(*application, station); };
    bodies["desk_close"] = [host](const Call&) -> Answer { return desk_close(host); };
    bodies["desk_question"] = [application, station](const Call&) -> Answer {
        return desk_question(station, night(*application));
    };
    bodies["desk_answer"] = [host, station](const Call& call) -> Answer {
        return desk_answer(host, station, call.args.at("id").get<std::string>(),
                           call.args.at("answer").get<std::string>());
    };
    bodies["computer_pick"] = [host, grant, chooser](const Call&) -> Answer {
        return computer::computer_pick(host, *grant, chooser);
    };
    bodies["computer_read"] = [host, grant](const Call& call) -> Answer {
        return computer::computer_read(host, *grant, call.args.at("rel").get<std::string>());
    };
}

}  // namespace tallowcreek_desktop_lib::desk
