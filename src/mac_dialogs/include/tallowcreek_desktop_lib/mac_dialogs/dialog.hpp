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
    std::string title{};               // the window's title: who is asking
    bool operator==(const Dialog&) const = default;
};

// Who is asking, as the dialog's window title: the host of a web page, the product's name for
// the application's own pages and anything else.
std::string dialog_title(std::string_view page_url);

// The buttons' indices from left to right as the desktop orders them: Cancel first, the
// button that goes ahead last.
std::vector<std::size_t> button_order(const Dialog& dialog);

// The dialog shared by the three kinds: the page's text (empty when it gave none) and one
// button per title, in order.
Dialog new_alert(Kind kind, std::string_view message, std::vector<std::string> titles);
Dialog alert(std::string_view message);
Dialog confirm(std::string_view message);
// A prompt's field starts with the page's default text, or empty.
Dialog prompt(std::string_view message, std::optional<std::string_view> default_text = {});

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
