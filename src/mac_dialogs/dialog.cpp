#include "tallowcreek_desktop_lib/mac_dialogs/dialog.hpp"

#include <glib.h>

#include "config/identity.hpp"

namespace tallowcreek_desktop_lib::mac_dialogs {

namespace {

constexpr std::string_view ok = "OK";
constexpr std::string_view cancel = "Cancel";

}  // namespace

Dialog new_alert(Kind kind, std::string_view message, std::vector<std::string> titles) {
    return {kind, std::string(message), std::move(titles), std::nullopt};
}

Dialog alert(std::string_view message) { return new_alert(Kind::alert, message, {std::string(ok)}); }

Dialog confirm(std::string_view message) {
    return new_alert(Kind::confirm, message, {std::string(ok), std::string(cancel)});
}

Dialog prompt(std::string_view message, std::optional<std::string_view> default_text) {
    auto dialog = new_alert(Kind::prompt, message, {std::string(ok), std::string(cancel)});
    dialog.field = std::string(default_text.value_or(""));
    return dialog;
}

std::string dialog_title(std::string_view page_url) {
    const std::string text(page_url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string title(config::product_name);
    if (uri == nullptr) return title;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
    if (web && host && *host) {
        gchar* lower = g_ascii_strdown(host, -1);
        title = lower;
        g_free(lower);
    }
    g_uri_unref(uri);
    return title;
}

std::vector<std::size_t> button_order(const Dialog& dialog) {
    std::vector<std::size_t> order;
    for (std::size_t i = dialog.buttons.size(); i > 0; --i) order.push_back(i - 1);
    return order;
}

PageAnswer page_answer(Kind kind, const Response& response) {
    const bool first = response.button == 0;
    PageAnswer answer;
    if (kind == Kind::confirm) answer.confirmed = first;
    if (kind == Kind::prompt && first) answer.text = response.field_text;
    return answer;
}

}  // namespace tallowcreek_desktop_lib::mac_dialogs
