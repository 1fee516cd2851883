#pragma once

#include "tallowcreek_desktop_lib/setup.hpp"

#include "platform/app.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tallowcreek_desktop_lib {

// Who the application is and what it serves, built once at start.
struct Context {
    platform::AppInfo info;
    platform::ipc::AccessCheck access;
    platform::PageSource pages;
};

// Builds the context on a thread with a large stack of its own and waits for it. A thread
// that cannot be made, or a failure while building, ends the process.
Context build_context();

// Hands the application everything it needs before its loop starts: the access table and
// pages, notifications, the set-up folder grant, the commands, the second-launch handler
// and the setup step.
// Gives back the setup step it registered, for tests that drive the application's loop
// themselves.
std::function<platform::Expected<void>(platform::App&)> assemble(platform::App& app, const Context& context,
                                                                 Seams seams);

// Builds and runs the application until it quits; `args` starts with the program name.
int run(std::vector<std::string> args);

}  // namespace tallowcreek_desktop_lib
