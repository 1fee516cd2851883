/*
 * Runs the update from check to restart, and reports it through the tray item, notifications and a
 * bar in the windows. A check, from the timed loop or a tray click, asks find_update for a release
 * and keeps the result in updates.staged, guarded by updates.lock. While something is staged,
 * further checks fetch nothing and a tray click installs instead. restart_to_update takes the
 * staged update out, so each one is installed at most once. The callbacks in env and the tray item
 * may be absent, and those steps are then skipped.
 */
#include "tallowcreek_desktop_lib/updates/updates.hpp"

#include "tallowcreek_desktop_lib/updates/bar_script.hpp"
#include "tallowcreek_desktop_lib/updates/install.hpp"
#include "tallowcreek_desktop_lib/updates/install_folder.hpp"
#include "tallowcreek_desktop_lib/updates/staging.hpp"

#include "config/identity.hpp"

#include <iostream>

namespace tallowcreek_desktop_lib::updates {
namespace {

// Returns a copy made under the lock, so callers can use the version after another thread has
// taken the staged update.
std::optional<std::string> staged_version(Updates& updates) {
    std::lock_guard hold(updates.lock);
    if (!updates.staged) return std::nullopt;
    return updates.staged->release.version;
}

void set_item(Updates& updates, std::string_view text, bool enabled) {
    if (!updates.item) return;
    updates.item->set_text(std::string(text));
    updates.item->set_enabled(enabled);
}

void notify(Updates& updates, const std::string& title, const std::string& body) {
    if (updates.env.notify) updates.env.notify(title, body);
}

// What a check found: nothing newer, a newer version that this copy leaves to where it was
// installed from, or the verified release.
struct Found {
    std::optional<StagedUpdate> staged;
    std::string elsewhere;
};

// Whether the install folder is ours to replace; when it is, a killed install's leftovers
// beside it go now.
bool updates_itself(const Env& env) {
    // Failing to open the folder as our own isn't an error: find_update still checks for a
    // release, but only names its version.
    auto own = OwnFolder::open(env.install_folder);
    if (!own) return false;
    sweep_staging(own->parent(), own->name());
    return true;
}

// Does the slow work of a check without touching Updates, so no lock is held during the network
// calls.
std::expected<Found, std::string> find_update(const Env& env, std::stop_token stop) {
    auto updater = Updater::make(env.settings);
    if (!updater) return std::unexpected(updater.error());
    // Comes before begin_staging, since the sweep would otherwise meet the staging folder of this
    // very run. It also runs when no newer release turns up, so leftovers don't wait for the next
    // update.
    const bool ours = updates_itself(env);
    auto release = updater->check(stop);
    if (!release) return std::unexpected(release.error());
    if (!*release) return Found{};
    // Nothing is downloaded for a copy that can't replace itself.
    if (!ours) return Found{.staged = std::nullopt, .elsewhere = (*release)->version};
    auto staging = begin_staging(env.install_folder);
    if (!staging) return std::unexpected(staging.error());
    if (auto downloaded = updater->download(**release, staging->archive.get(), stop); !downloaded) {
        // A refused or broken archive must not stay beside the install folder. The name is all
        // that identifies the staging folder from here on, and install_staged later gets the same
        // name.
        drop_staging(env.install_folder, staging->name);
        return std::unexpected(downloaded.error());
    }
    return Found{.staged = StagedUpdate{std::move(**release), staging->name}, .elsewhere = {}};
}

// Where the icon is on a Linux desktop; there is no menu bar of the application's own.
std::string tray_place() {
    return std::string(config::product_name) + " icon in your desktop's top bar or system tray.";
}

}  // namespace

std::string item_restart(std::string_view version) { return "Restart to update to " + std::string(version); }

std::string updated_elsewhere(std::string_view version) {
    return std::string(config::product_name) + " " + std::string(version) +
           " is available; this copy is updated where it was installed from (its package manager, or a new build).";
}

std::string check_failed_body() { return "Check the internet connection and try again from the " + tray_place(); }

std::string install_failed_body() {
    return std::string(config::product_name) + " keeps working on this version. Try again later from the " + tray_place();
}

void check(Updates& updates, bool by_hand, std::stop_token stop) {
    // A staged update ends the check before any request. By hand, the bar is shown again so that
    // the click has a visible answer; the loop stays silent.
    if (auto version = staged_version(updates)) {
        if (by_hand) show_bar_everywhere(updates, *version);
        return;
    }
    // exchange tests and sets the flag in one step, so when the loop and a click arrive together,
    // one goes on and the other returns without a message.
    if (updates.checking.exchange(true)) return;
    set_item(updates, item_checking, false);

    auto found = find_update(updates.env, stop);

    updates.checking = false;
    // Enabled here for every outcome; the branches below only choose the text.
    if (updates.item) updates.item->set_enabled(true);
    const std::string product(config::product_name);
    if (!found) {
        // The reason goes to the error log alone. The notification has a general text, and appears
        // only when someone asked for the check.
        if (updates.item) updates.item->set_text(std::string(item_check));
        std::cerr << "Update check failed: " << found.error() << "\n";
        if (by_hand)
            notify(updates, "Couldn't check for updates", check_failed_body());
        return;
    }
    if (!found->elsewhere.empty()) {
        if (updates.item) updates.item->set_text(std::string(item_check));
        // The loop says it once for each version; a check by hand every time.
        if (by_hand || updates.told_elsewhere != found->elsewhere)
            notify(updates, std::string(update_available), updated_elsewhere(found->elsewhere));
        updates.told_elsewhere = found->elsewhere;
        return;
    }
    if (!found->staged) {
        if (updates.item) updates.item->set_text(std::string(item_check));
        if (by_hand)
            notify(updates, product + " is up to date",
                   "You have the newest version, " + updates.env.settings.current_version + ".");
        return;
    }
    // Copied before the release is moved into updates.staged, because the notification and the bar
    // still need it.
    const std::string version = found->staged->release.version;
    if (updates.item) updates.item->set_text(item_restart(version));
    {
        // The lock covers the store alone, so the callbacks below run without it.
        std::lock_guard hold(updates.lock);
        updates.staged = std::move(found->staged);
    }
    notify(updates, product + " " + version + " is ready", "Restart " + product + " to update. It takes a few seconds.");
    show_bar_everywhere(updates, version);
}

// Blocks its thread until stop is requested. A false result from sleep_for ends the loop, both
// during the first delay and between checks. The interval is counted from the end of one check to
// the start of the next.
void run_loop(Updates& updates, std::stop_token stop) {
    platform::Clock& clock = updates.env.clock ? *updates.env.clock : platform::system_clock();
    if (!clock.sleep_for(first_check_delay, stop)) return;
    for (;;) {
        check(updates, false, stop);
        if (!clock.sleep_for(check_interval, stop)) return;
    }
}

// A check waits on the network, so it is handed to spawn rather than run on the click. The task
// keeps a reference to updates, which therefore has to outlive it.
void tray_clicked(Updates& updates) {
    if (staged_version(updates)) {
        restart_to_update(updates);
        return;
    }
    if (updates.env.spawn) updates.env.spawn([&updates](std::stop_token stop) { check(updates, true, stop); });
}

void restart_to_update(Updates& updates) {
    std::optional<StagedUpdate> taken;
    {
        std::lock_guard hold(updates.lock);
        // Taking the update out under the lock means a second click finds nothing and returns
        // below, instead of installing the same staging folder twice.
        taken.swap(updates.staged);
    }
    if (!taken) return;
    set_item(updates, item_updating, false);

    auto installed = install_staged(taken->staging, updates.env.install_folder, updates.env.executable);
    if (installed && updates.env.restart) {
        updates.env.restart();
        // Only a failed restart comes back; the new version starts with the next launch.
        set_item(updates, item_check, true);
        return;
    }
    std::cerr << "Update install failed: " << (installed ? "the application could not restart" : installed.error())
              << "\n";
    // The update isn't put back after a failure, so the next click starts a new check and
    // downloads it again.
    set_item(updates, item_check, true);
    notify(updates, "The update didn't install", install_failed_body());
}

void show_bar_everywhere(Updates& updates, const std::string& version) {
    if (updates.env.show_bar) updates.env.show_bar(bar_script(version, true));
}

// For a page that loads after the check finished and so missed show_bar_everywhere. Without a
// staged update there is no script to run.
std::optional<std::string> bar_after_load(Updates& updates) {
    auto version = staged_version(updates);
    if (!version) return std::nullopt;
    return bar_script(*version, false);
}

}  // namespace tallowcreek_desktop_lib::updates
