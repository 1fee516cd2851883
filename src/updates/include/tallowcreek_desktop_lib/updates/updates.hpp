#pragma once

#include "tallowcreek_desktop_lib/updates/feed.hpp"
#include "tallowcreek_desktop_lib/updates/updater.hpp"

#include "platform/runtime.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tallowcreek_desktop_lib::updates {

// The tray menu's entry "update". Called from any thread; an implementation on a toolkit item
// moves the change to the main thread itself. Failures are the item's own business.
class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual void set_text(const std::string& text) = 0;
    virtual void set_enabled(bool enabled) = 0;
};

inline constexpr std::string_view item_check = "Check for updates\u2026";
inline constexpr std::string_view item_checking = "Checking for updates\u2026";
inline constexpr std::string_view item_updating = "Updating\u2026";
std::string item_restart(std::string_view version);  // "Restart to update to {version}"

// A newer release for a copy that does not update itself (a package, a build folder).
inline constexpr std::string_view update_available = "Update available";
std::string updated_elsewhere(std::string_view version);

// The notices' bodies of a failed check by hand and of a failed install: both send the
// person back to the tray icon.
std::string check_failed_body();
std::string install_failed_body();

// A release that was downloaded and verified, held until it is installed: its archive waits
// in a staging folder beside the install folder.
struct StagedUpdate {
    Release release;
    std::string staging;  // the staging folder's name in the install folder's parent
};

// What checks and installs reach of the running application.
struct Env {
    Settings settings;
    std::filesystem::path install_folder;  // of the running program; replaced only when ours
    std::string executable;  // its file name inside the install folder
    platform::Clock* clock = nullptr;  // the loop's waits; null: the system clock
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Evaluates a script in the main window, if there is one (from any thread).
    std::function<void(const std::string& script)> show_bar;
    // Ends the process and starts the installed version; returns only when that failed.
    std::function<void()> restart;
    // Runs a task on the asynchronous runtime.
    std::function<void(std::function<void(std::stop_token)>)> spawn;
};

struct Updates {
    std::shared_ptr<MenuItem> item;
    std::mutex lock;
    std::optional<StagedUpdate> staged;  // under `lock`
    std::atomic<bool> checking{false};
    // The newer version last told to a copy that does not update itself; only the one
    // running check touches it.
    std::string told_elsewhere;
    Env env;
};

inline constexpr std::chrono::seconds first_check_delay{15};
inline constexpr std::chrono::seconds check_interval{21600};

// One check. `by_hand` (from the menu) tells the person that nothing is new or that the
// check failed; the loop's checks only print failures.
void check(Updates& updates, bool by_hand, std::stop_token stop = {});
// The loop: the first check after 15 seconds, then one six hours after each ended.
void run_loop(Updates& updates, std::stop_token stop);
// The menu entry: installs what is staged, else starts a check by hand.
void tray_clicked(Updates& updates);
// Installs the staged update and restarts; returns when nothing was staged or it failed.
void restart_to_update(Updates& updates);
void show_bar_everywhere(Updates& updates, const std::string& version);
// The bar's script for a page that finished loading, when an update is staged.
std::optional<std::string> bar_after_load(Updates& updates);

}  // namespace tallowcreek_desktop_lib::updates
