#include "tallowcreek_desktop_lib/navigation.hpp"

#include "tallowcreek_desktop_lib/maps/rewrite.hpp"
#include "tallowcreek_desktop_lib/shell.hpp"

#include "platform/app.hpp"

#include <gio/gio.h>

#include <cstdio>

namespace tallowcreek_desktop_lib {

namespace {

constexpr std::string_view link_wait_path = "/link-wait";

bool always_stays(std::string_view scheme) {
    return scheme == platform::app_scheme || scheme == "about" || scheme == "data" || scheme == "blob";
}

bool may_open_outside_from_new_window(std::string_view scheme) {
    return scheme == "tel" || scheme == "mailto" || scheme == "http" || scheme == "https";
}

// Addresses a page may hand out without anyone clicking: none of them starts a program that
// acts on its own (a terminal, a remote desktop) before the person sees it.
bool may_leave_unasked(std::string_view scheme) { return may_open_outside_from_new_window(scheme); }

bool names_an_attachment(std::string_view field) {
    const std::string name(field.substr(0, field.find('=')));
    gchar* decoded = g_uri_unescape_string(name.c_str(), nullptr);
    if (!decoded) return false;
    gchar* lower = g_ascii_strdown(decoded, -1);
    const bool attachment = g_strcmp0(lower, "attach") == 0 || g_strcmp0(lower, "attachment") == 0;
    g_free(lower);
    g_free(decoded);
    return attachment;
}

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

platform::Expected<void> launch_default(const std::string& url) {
    GError* error = nullptr;
    // The address goes to the handler registered for its scheme as one argument; no shell
    // ever reads it.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string why = error != nullptr ? error->message : "no application opens it";
    g_clear_error(&error);
    return std::unexpected(why);
}

}  // namespace

std::array<std::string_view, 5> in_app_hosts() {
    // The app's own pages are served on its scheme only, never over http(s): a web host that
    // happens to carry the app host's name is some other machine.
    return {hosts::live, hosts::solutions, hosts::demo, "localhost", "127.0.0.1"};
}

bool stays_in_app(const maps::Url& url) {
    if (always_stays(url.scheme)) return true;
    if (!url.is_web() || !url.host) return false;
    for (const auto host : in_app_hosts())
        if (*url.host == host) return true;
    return false;
}

bool stays_in_app(std::string_view url) {
    const auto parsed = maps::Url::parse(url);
    return parsed && stays_in_app(*parsed);
}

bool is_link_wait(const maps::Url& url) { return url.is_web() && stays_in_app(url) && url.path == link_wait_path; }

platform::MainFrameFence main_frame_fence() {
    platform::MainFrameFence fence;
    fence.schemes = {std::string(platform::app_scheme), "about", "data", "blob"};
    for (const auto host : in_app_hosts()) fence.hosts.emplace_back(host);
    return fence;
}

bool may_hand_out(const maps::Url& url, bool by_person) { return by_person || may_leave_unasked(url.scheme); }

void hand_out(platform::App& app, const platform::MainFrameNavigation& navigation) {
    const auto url = maps::Url::parse(navigation.url);
    if (url && may_hand_out(*url, navigation.by_person)) {
        open_outside(app, navigation.url);
        return;
    }
    say("Not opening " + navigation.url + ": a page may open it only when the person clicks");
}

std::string without_attachments(const maps::Url& mailto) {
    const std::string& text = mailto.text;
    const auto ask = text.find('?');
    if (ask == std::string::npos) return text;
    const auto hash = text.find('#', ask);
    const std::string query = text.substr(ask + 1, hash == std::string::npos ? std::string::npos : hash - ask - 1);
    std::string kept;
    for (std::size_t start = 0; start <= query.size();) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string_view field(query.data() + start, end - start);
        if (!field.empty() && !names_an_attachment(field)) {
            if (!kept.empty()) kept += '&';
            kept += field;
        }
        start = end + 1;
    }
    std::string out = text.substr(0, ask);
    if (!kept.empty()) out += "?" + kept;
    if (hash != std::string::npos) out += text.substr(hash);
    return out;
}

MainNavigation decide_main_navigation(const maps::Url& url, bool has_override, Workspace saved) {
    MainNavigation verdict;
    // Arriving on the live workspace means the person works there, whatever was saved.
    verdict.choose_live = !has_override && url.scheme == "https" && url.host &&
                          (*url.host == hosts::live || *url.host == hosts::solutions) && saved != Workspace::live;
    verdict.allow = stays_in_app(url);
    return verdict;
}

NewWindow decide_main_new_window(const maps::Url& url) {
    if (url.is_web() && stays_in_app(url))
        return {NewWindow::viewer, is_link_wait(url) ? Trip::LinkWait : Trip::Home};
    if (may_open_outside_from_new_window(url.scheme)) return {NewWindow::outside};
    return {NewWindow::ignore};
}

OutsidePlan plan_outside(const std::string& url, bool maps_apple) {
    OutsidePlan plan;
    plan.address = url;
    const auto parsed = maps::Url::parse(url);
    // A page has no business opening files of this computer: a download it just saved could
    // be among them.
    if (parsed && parsed->scheme == "file") {
        plan.refused = true;
        plan.note = "Not opening " + url + ": pages may not open files on this computer";
        return plan;
    }
    if (parsed && parsed->scheme == "mailto") plan.address = without_attachments(*parsed);
    if (!maps_apple || !parsed) return plan;
    if (parsed->is_web() && parsed->host == maps::apple_host) {
        plan.maps = url;
        return plan;
    }
    if (!maps::is_google_maps(*parsed)) return plan;
    if (auto apple = maps::google_to_apple(*parsed)) {
        plan.maps = apple->text;
        return plan;
    }
    plan.note = "Map link not understood, opening it in the browser as is: " + url;
    return plan;
}

Opener system_opener() {
    // There is no Apple Maps application here; its web address opens where https goes.
    return {launch_default, launch_default};
}

void open_outside(platform::App& app, const std::string& url) {
    const auto shell = app.try_state<Shell>();
    const auto plan = plan_outside(url, shell && shell->maps_apple.load());
    if (plan.note) say(*plan.note);
    if (plan.refused) return;
    const auto registered = app.try_state<Opener>();
    const Opener opener = registered ? *registered : system_opener();
    if (plan.maps) {
        auto opened = opener.open_in_maps(*plan.maps);
        if (opened) return;
        say("Could not open " + *plan.maps + " in Apple Maps (" + opened.error() + "); opening the original link");
    }
    if (auto opened = opener.open(plan.address); !opened) say("Could not open " + plan.address + ": " + opened.error());
}

}  // namespace tallowcreek_desktop_lib
