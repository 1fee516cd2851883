#pragma once

#include <functional>
#include <string>

namespace platform {

class Window;

// Decides the window's top-level navigations: `decide` answers true to let one happen in
// the window. The web view asks about every frame's navigations alike and cannot say which
// frame one is for, so what the person did (a link, a form, a click) and addresses that are
// not on the web are decided when the web view asks, and the rest once the answer's first
// bytes show whether they are for the page itself; a frame's own loads never reach `decide`.
void on_top_level_navigation(Window& window, std::function<bool(Window&, const std::string& url)> decide);

}  // namespace platform
