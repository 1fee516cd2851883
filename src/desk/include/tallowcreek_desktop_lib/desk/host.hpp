#pragma once

// What computer access needs of the running application: its folders, its windows, the
// workspace hosts, the runtime and the clock. The shell fills one from the platform's App;
// tests fill one with temporary folders and a manual clock. Cheap to copy: loops keep a copy.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/runtime.hpp"

namespace tallowcreek_desktop_lib::desk {

class Keyring;

struct Host {
    std::function<platform::Expected<std::filesystem::path>()> data_folder;
    std::function<platform::Expected<std::filesystem::path>()> config_folder;
    // Closes the window with this label if it is open (on the main thread); errors ignored.
    std::function<void(std::string_view label)> close_window;
    // Destroys it without running its close handler; errors ignored.
    std::function<void(std::string_view label)> destroy_window;
    // Shows the ask window for the question with this id and that many preview rows, from
    // any thread; empty: no question can be shown.
    std::function<std::expected<void, std::string>(const std::string& id, std::size_t rows)> show_ask;
    // The live workspace host, the older solutions host and the demo host, in that order.
    std::array<std::string, 3> workspace_hosts;
    platform::Runtime* runtime = nullptr;
    platform::Clock* clock = &platform::system_clock();
    // Certificate authorities to trust instead of the system's (tests); empty in the app.
    std::string ca_file;
    // Where the computer key is kept when a Secret Service answers; null: only computer.json.
    std::shared_ptr<Keyring> keyring;
};

}  // namespace tallowcreek_desktop_lib::desk
