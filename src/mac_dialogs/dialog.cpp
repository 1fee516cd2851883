#include "tallowcreek_desktop_lib/mac_dialogs/dialog.hpp"

namespace tallowcreek_desktop_lib::mac_dialogs {

namespace {

constexpr std::string_view ok = "OK";
constexpr std::string_view cancel = "Cancel";

}  // namespace

Dialog dialog_for(Kind kind, std::string_view message, std::optional<std::string_view> default_text) {
    Dialog dialog;
    dialog.kind = kind;
    dialog.message = std::string(message);
    dialog.buttons.emplace_back(ok);
    if (kind != Kind::alert) dialog.buttons.emplace_back(cancel);
    if (kind == Kind::prompt) dialog.field = std::string(default_text.value_or(""));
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
