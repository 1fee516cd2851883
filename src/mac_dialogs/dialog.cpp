#include "tallowcreek_desktop_lib/mac_dialogs/dialog.hpp"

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

PageAnswer page_answer(Kind kind, const Response& response) {
    const bool first = response.button == 0;
    PageAnswer answer;
    if (kind == Kind::confirm) answer.confirmed = first;
    if (kind == Kind::prompt && first) answer.text = response.field_text;
    return answer;
}

}  // namespace tallowcreek_desktop_lib::mac_dialogs
