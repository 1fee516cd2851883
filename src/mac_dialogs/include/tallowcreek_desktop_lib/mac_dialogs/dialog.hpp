#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowcreek_desktop_lib::mac_dialogs {

enum class Kind { alert, confirm, prompt };

// One dialog as the person sees it. The message is the page's text, shown as plain text.
struct Dialog {
    Kind kind = Kind::alert;
    std::string message;
    std::vector<std::string> buttons;  // "OK" first
    std::optional<std::string> field;  // a prompt's text field, with its first text
    bool operator==(const Dialog&) const = default;
};

// `new_alert` with the buttons and the field of its kind.
Dialog dialog_for(Kind kind, std::string_view message, std::optional<std::string_view> default_text = {});

// What the person did: the index of the button pressed (-1 when the dialog was closed
// otherwise), and a prompt field's text at that moment.
struct Response {
    int button = -1;
    std::string field_text;
};

// What the page's call returns: confirm's boolean, or prompt's text (none is null).
struct PageAnswer {
    bool confirmed = false;
    std::optional<std::string> text;
    bool operator==(const PageAnswer&) const = default;
};
PageAnswer page_answer(Kind kind, const Response& response);

}  // namespace tallowcreek_desktop_lib::mac_dialogs
