#pragma once

#include "tallowcreek_desktop_lib/mac_dialogs/dialog.hpp"

#include <atomic>
#include <functional>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace tallowcreek_desktop_lib::mac_dialogs {

// The main window's web view, set by the first install and kept; a page there can never
// close its window.
extern std::atomic<WebKitWebView*> MAIN;

// Shows a dialog over `parent` and calls `done` once it is answered. Without a presenter of
// their own, dialogs are GTK message dialogs, modal for the whole application.
using Presenter = std::function<void(GtkWindow* parent, const Dialog& dialog, std::function<void(Response)> done)>;
void set_presenter(Presenter presenter);

// Records the main web view and gives every web view of the application native alert,
// confirm and prompt, and window.close for all windows but the main one.
void install(WebKitWebView* webview);

// A page asked to close its window.
void did_close(WebKitWebView* webview);

}  // namespace tallowcreek_desktop_lib::mac_dialogs
