#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace platform {

class Window;

// The window that holds a native web view, if it is one of ours.
Window* window_of_view(WebKitWebView* view);

}  // namespace platform
