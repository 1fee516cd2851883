#pragma once

#include "tallowcreek_desktop_lib/commands.hpp"

#include <optional>
#include <string_view>

namespace tallowcreek_desktop_lib {

// A body of one of the shell's own commands; nothing when the page gets no answer because
// the application restarts.
using ShellBody = std::optional<Answer> (*)(ShellHost& host, const Call& call);

// The body of `name` when it is one of the shell's own commands.
ShellBody shell_body(std::string_view name);

}  // namespace tallowcreek_desktop_lib
