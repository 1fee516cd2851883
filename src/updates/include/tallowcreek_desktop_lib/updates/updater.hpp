#pragma once

#include "tallowcreek_desktop_lib/updates/feed.hpp"
#include "tallowcreek_desktop_lib/updates/minisign.hpp"

#include "platform/http.hpp"

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tallowcreek_desktop_lib::updates {

// Where releases come from and how they are checked.
struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // as the configuration writes it
    bool require_signed_version = true;
    std::string current_version;
    std::string ca_file;  // empty: the system's authorities; tests name their own
};

// The built-in update settings and the application's own version.
Settings built_in_settings();

// Tests that start the whole application point its release feed at loopback, so the update
// loop's checks never leave the machine.
void set_endpoints_for_tests(std::vector<std::string> endpoints);

// Finds a newer release in the feed and fetches its archive. Everything goes over https with
// certificates verified; redirects are followed only to https addresses.
class Updater {
public:
    static std::expected<Updater, std::string> make(Settings settings);

    // The feed's release when it is newer than the running version; nothing when it is not.
    std::expected<std::optional<Release>, std::string> check(std::stop_token stop = {}) const;
    // The release's archive, once its signature verified against the configured key (and,
    // when required, the signature states the release's version).
    std::expected<std::string, std::string> download(const Release& release, std::stop_token stop = {}) const;

private:
    Updater(Settings settings, Version current, minisign::PublicKey key, platform::http::Client client)
        : settings_(std::move(settings)), current_(std::move(current)), key_(key), client_(std::move(client)) {}
    std::expected<std::string, std::string> fetch(const std::string& url, std::stop_token stop) const;

    Settings settings_;
    Version current_;
    minisign::PublicKey key_;
    platform::http::Client client_;
};

inline constexpr std::string_view unsigned_version_error =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

}  // namespace tallowcreek_desktop_lib::updates
