#pragma once

// The Computer access and ask windows on the platform, and the bodies of the commands of
// their pages and of the set-up folder, for the shell's dispatcher.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/computer/setup_folder.hpp"
#include "tallowcreek_desktop_lib/desk/ask_commands.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

// Main thread. Brings the Computer access window forward, or makes it; when it goes, every
// desk_open that waits is answered.
std::expected<void, std::string> show(platform::App& app, const Station& station);

// Main thread. Makes the ask window anew for the question with this id. Its close button
// denies that question only, so a late close of an old window leaves a newer one waiting.
std::expected<void, std::string> show_ask(platform::App& app, const Station& station, const std::string& id,
                                          std::size_t rows);

// Shrinks a window that is taller than its monitor's work area allows, and centres it.
void fit(platform::Window& window);

// show_ask from any thread: it runs on the main thread and this waits for its outcome.
ShowAsk ask_shower(platform::App& app, const Station& station);

// desk_open and desk_close; blocking, for the runtime.
Answer desk_open(platform::App& app, const Station& station);
Answer desk_close(const Host& host);

// Adds desk_forget, desk_close, desk_save, desk_pick, desk_view, desk_open, desk_question,
// desk_answer, computer_pick and computer_read. `app`, `host`, `station` and `grant` must
// live as long as the dispatcher.
void add_window_commands(CommandBodies& bodies, platform::App& app, const Host& host, const Station& station,
                         std::shared_ptr<computer::Grant> grant);

}  // namespace tallowcreek_desktop_lib::desk
