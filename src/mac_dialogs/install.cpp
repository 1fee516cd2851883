#include "tallowcreek_desktop_lib/mac_dialogs/install.hpp"

#include "platform/native_view.hpp"
#include "platform/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tallowcreek_desktop_lib::mac_dialogs {

std::atomic<WebKitWebView*> MAIN{nullptr};

namespace {

using ScriptDialogFn = gboolean (*)(WebKitWebView*, WebKitScriptDialog*);

// Everything here runs on the main thread, where WebKit asks for dialogs.
Presenter presenter;
ScriptDialogFn webkit_script_dialog = nullptr;
bool installed = false;

struct Pending {
    std::function<void(Response)> done;
    GtkWidget* field = nullptr;
};

void answer(Pending& pending, Response response) {
    auto done = std::move(pending.done);
    pending.done = nullptr;
    if (done) done(std::move(response));
}

void on_response(GtkDialog* dialog, gint id, gpointer data) {
    auto& pending = *static_cast<Pending*>(data);
    Response response;
    response.button = id >= 0 ? id : -1;
    if (pending.field) response.field_text = gtk_entry_get_text(GTK_ENTRY(pending.field));
    // Answered before the dialog goes, which would otherwise answer for the person.
    answer(pending, std::move(response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog that goes with its window still owes the page an answer.
void on_destroy(GtkWidget*, gpointer data) { answer(*static_cast<Pending*>(data), Response{}); }

void present_with_gtk(GtkWindow* parent, const Dialog& dialog, std::function<void(Response)> done) {
    // The page's text is the message's plain text: "%s" keeps it from being read as a format
    // and the dialog does not read markup.
    GtkWidget* shown = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(shown), dialog.title.c_str());
    // Wide enough for its title to be read above a short message.
    gtk_window_set_default_size(GTK_WINDOW(shown), 360, -1);
    // Each button answers with its own index, wherever the desktop's order puts it.
    for (const std::size_t i : button_order(dialog))
        gtk_dialog_add_button(GTK_DIALOG(shown), dialog.buttons[i].c_str(), static_cast<gint>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(shown), 0);
    auto* pending = new Pending{std::move(done)};
    g_object_set_data_full(G_OBJECT(shown), "tc-pending", pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    if (dialog.field) {
        pending->field = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(pending->field), dialog.field->c_str());
        gtk_widget_set_size_request(pending->field, 320, 24);
        gtk_entry_set_activates_default(GTK_ENTRY(pending->field), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(shown))), pending->field, FALSE, FALSE, 0);
        gtk_widget_show(pending->field);
        gtk_widget_grab_focus(pending->field);
    }
    g_signal_connect(shown, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(shown, "destroy", G_CALLBACK(on_destroy), pending);
    // Modal for the whole application, yet the main loop runs on while the person decides.
    gtk_window_present(GTK_WINDOW(shown));
}

std::optional<Kind> kind_of(WebKitScriptDialogType type) {
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        return Kind::alert;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        return Kind::confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        return Kind::prompt;
    default:
        return std::nullopt;
    }
}

GtkWindow* window_holding(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean run_script_dialog(WebKitWebView* view, WebKitScriptDialog* script) {
    const auto kind = kind_of(webkit_script_dialog_get_dialog_type(script));
    if (!kind) return webkit_script_dialog ? webkit_script_dialog(view, script) : FALSE;
    const char* message = webkit_script_dialog_get_message(script);
    std::optional<std::string_view> first_text;
    if (*kind == Kind::prompt)
        if (const char* text = webkit_script_dialog_prompt_get_default_text(script)) first_text = text;
    const std::string_view text = message ? message : "";
    Dialog dialog = *kind == Kind::alert     ? alert(text)
                    : *kind == Kind::confirm ? confirm(text)
                                             : prompt(text, first_text);
    const char* page = webkit_web_view_get_uri(view);
    dialog.title = dialog_title(page ? page : "");

    // The page waits until the dialog is closed, however long the person takes.
    webkit_script_dialog_ref(script);
    // The answer is handed over from the main loop: WebKit must not hear it before this
    // handler has returned, whenever the person (or a presenter) gives it.
    auto done = [script, kind = *kind](Response response) {
        struct Closing {
            WebKitScriptDialog* script;
            Kind kind;
            PageAnswer reply;
        };
        g_idle_add_once(
            [](gpointer data) {
                std::unique_ptr<Closing> closing(static_cast<Closing*>(data));
                if (closing->kind == Kind::confirm)
                    webkit_script_dialog_confirm_set_confirmed(closing->script, closing->reply.confirmed);
                if (closing->kind == Kind::prompt && closing->reply.text)
                    webkit_script_dialog_prompt_set_text(closing->script, closing->reply.text->c_str());
                webkit_script_dialog_close(closing->script);
                webkit_script_dialog_unref(closing->script);
            },
            new Closing{script, kind, page_answer(kind, response)});
    };
    if (presenter)
        presenter(window_holding(view), dialog, std::move(done));
    else
        present_with_gtk(window_holding(view), dialog, std::move(done));
    return TRUE;
}

}  // namespace

void set_presenter(Presenter given) { presenter = std::move(given); }

void did_close(WebKitWebView* webview) {
    if (webview == nullptr || webview == MAIN.load()) return;
    if (auto* window = platform::window_of_view(webview)) {
        window->close();
        return;
    }
    if (GtkWindow* window = window_holding(webview)) gtk_window_close(window);
}

void install(WebKitWebView* webview) {
    WebKitWebView* none = nullptr;
    MAIN.compare_exchange_strong(none, webview);
    if (webview == nullptr || installed) return;
    installed = true;
    // Every web view of the application shares this class, so all of them, viewers and
    // windows opened later included, get the dialogs. WebKit's own in-page dialog stays for
    // the kind not handled here (the question before leaving a page).
    auto* klass = WEBKIT_WEB_VIEW_GET_CLASS(webview);
    webkit_script_dialog = klass->script_dialog;
    klass->script_dialog = run_script_dialog;
    klass->close = did_close;
}

}  // namespace tallowcreek_desktop_lib::mac_dialogs
