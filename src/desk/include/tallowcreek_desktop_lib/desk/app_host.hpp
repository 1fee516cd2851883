#pragma once

// The Host of the running application, made from the platform's App: its XDG folders, its
// windows (reached on the main thread), the Secret Service and the given runtime.

#include <array>
#include <string>

#include "platform/app.hpp"
#include "platform/runtime.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"

namespace tallowcreek_desktop_lib::desk {

// `app` and `runtime` must outlive every use of the Host (both live for the whole process).
Host app_host(platform::App& app, platform::Runtime& runtime, std::array<std::string, 3> workspace_hosts);

}  // namespace tallowcreek_desktop_lib::desk
