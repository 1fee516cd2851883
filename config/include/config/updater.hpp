#pragma once

#include <array>
#include <string_view>

// How the application finds and checks its releases. Fixed when the program is built; the
// feed address and the public key are the maker's and are replaced together when the maker
// signs with another key.
namespace config::updater {

// The release feed: "latest.json" of the latest release on the maker's release host.
inline constexpr std::array<std::string_view, 1> endpoints{
    "https://releases.tallowcreek.com/tallowcreek/tallowcreek-desktop/releases/latest/download/latest.json"};

// The Base64 form of the maker's minisign public key file: a comment line naming the key,
// then the key line.
inline constexpr std::string_view pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUJCNzQ2NDcyRTJCQTVDRQpSV1RPcFNzdVIwYTNXMFhOSEh4R0s2"
    "WWNYVk5IczM2NUNGVDNrbWlwa1k3ajVOOXhZWk1rSnY4aQo=";
static_assert(pubkey.size() == 152);

// Every update's signature must name the version it was signed for.
inline constexpr bool require_signed_version = true;

// How an update installs on Windows; kept with the other settings, no effect here.
inline constexpr std::string_view windows_install_mode = "passive";

// Not configurable: downgrades, plain http and unverified certificates are never accepted.
inline constexpr bool allow_downgrades = false;

}  // namespace config::updater
