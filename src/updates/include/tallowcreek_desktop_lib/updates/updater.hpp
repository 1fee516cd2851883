#pragma once

#include "tallowcreek_desktop_lib/updates/feed.hpp"
#include "tallowcreek_desktop_lib/updates/minisign.hpp"

#include "platform/http.hpp"

#include <cstdint>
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

// The most a feed and an archive may be; the download stops as soon as either is passed.
inline constexpr std::uint64_t feed_limit = std::uint64_t{1} << 20;
inline constexpr std::uint64_t archive_limit = std::uint64_t{512} << 20;

// Finds a newer release in the feed and fetches its archive. Everything goes over https with
// certificates verified; redirects are followed only to https addresses.
class Updater {
public:
    static std::expected<Updater, std::string> make(Settings settings);

    // The feed's release when it is newer than the running version; nothing when it is not.
    std::expected<std::optional<Release>, std::string> check(std::stop_token stop = {}) const;
    // Writes the release's archive to `file` and verifies its signature against the
    // configured key: the signature must name the offered archive's file name and, when
    // required, the release's version.
    std::expected<void, std::string> download(const Release& release, int file, std::stop_token stop = {}) const;

private:
    Updater(Settings settings, Version current, minisign::PublicKey key, platform::http::Client client)
        : settings_(std::move(settings)), current_(std::move(current)), key_(key), client_(std::move(client)) {}
    // The body of the address's answer, redirects followed, within `limit`; written to `file`
    // when one is given (the body returned is then empty).
    std::expected<std::string, std::string> fetch(const std::string& url, std::uint64_t limit, int file,
                                                  std::stop_token stop) const;

    Settings settings_;
    Version current_;
    minisign::PublicKey key_;
    platform::http::Client client_;
};

inline constexpr std::string_view unsigned_version_error =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

}  // namespace tallowcreek_desktop_lib::updates
