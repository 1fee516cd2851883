#pragma once

#include <functional>
#include <string>

#include "platform/error.hpp"

namespace platform {

class Window;

// Runs fn when the keys are pressed while the window has the focus, before its page sees
// them. `keys` is GTK's accelerator form, such as "<Control><Shift>a".
Expected<void> add_shortcut(Window& window, const std::string& keys, std::function<void()> fn);

}  // namespace platform
