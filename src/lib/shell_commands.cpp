#include "tallowcreek_desktop_lib/shell_commands.hpp"

#include "tallowcreek_desktop_lib/settings.hpp"
#include "tallowcreek_desktop_lib/ticker.hpp"

#include <utility>

namespace tallowcreek_desktop_lib {

namespace {

std::optional<Answer> ticker_new(ShellHost& host, const Call& call) {
    auto tickets = decode_tickets(call.args.at("tickets"));
    if (!host.shell().notify.load() || !tickets) return nlohmann::json();
    if (auto text = new_tickets_text(*tickets)) host.notify(text->title, text->body);
    return nlohmann::json();
}

std::optional<Answer> ticker_signed_in(ShellHost& host, const Call&) {
    host.shell().told_paused.store(false);
    return nlohmann::json();
}

std::optional<Answer> ticker_signed_out(ShellHost& host, const Call&) {
    Shell& shell = host.shell();
    if (!shell.notify.load()) return nlohmann::json();
    if (shell.told_paused.exchange(true)) return nlohmann::json();
    const auto text = signed_out_text();
    host.notify(text.title, text.body);
    return nlohmann::json();
}

std::optional<Answer> choose_workspace(ShellHost& host, const Call& call) {
    const auto choice = call.args.at("workspace").get<std::string>();
    if (choice != "live" && choice != "demo") return nlohmann::json();
    host.write_setting(setting::workspace, choice);
    // The start page falls back to connecting when the restart fails.
    if (auto failed = host.restart()) return std::unexpected(std::move(*failed));
    return std::nullopt;
}

std::optional<Answer> page_theme(ShellHost& host, const Call& call) {
    const bool night = call.args.at("night").get<bool>();
    host.shell().night.store(night);
    host.set_theme(night);
    return nlohmann::json();
}

std::optional<Answer> print_page(ShellHost& host, const Call& call) {
    host.print(call);
    return nlohmann::json();
}

std::optional<Answer> update_restart(ShellHost& host, const Call&) {
    host.restart_to_update();
    return nlohmann::json();
}

}  // namespace

ShellBody shell_body(std::string_view name) {
    static constexpr std::pair<std::string_view, ShellBody> bodies[] = {
        {"ticker_new", ticker_new},         {"ticker_signed_in", ticker_signed_in},
        {"ticker_signed_out", ticker_signed_out}, {"choose_workspace", choose_workspace},
        {"page_theme", page_theme},         {"print_page", print_page},
        {"update_restart", update_restart},
    };
    for (const auto& [command, body] : bodies)
        if (command == name) return body;
    return nullptr;
}

}  // namespace tallowcreek_desktop_lib
