/*
 * Forwards to window_of, so callers need not include web_window.hpp.
 */
#include "platform/native_view.hpp"

#include "web_window.hpp"

namespace platform {

Window* window_of_view(WebKitWebView* view) { return window_of(view); }

}  // namespace platform
