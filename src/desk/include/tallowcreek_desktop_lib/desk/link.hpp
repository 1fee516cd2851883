#pragma once

// Linking this computer to the person's workspace: a fresh key whose digest the page
// registers, the proof of that key to the service, and the end of a link.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

// A command's answer: JSON for the page, or a sentence for the person.
using Answer = std::expected<nlohmann::json, std::string>;

inline constexpr std::string_view key_prefix = "tck_";

// prefix + URL-safe Base64 of 32 random bytes without padding: 47 characters.
std::expected<std::string, std::string> make_key();
// Lower-case hex SHA-256 of the key's text.
std::string key_hash(std::string_view key);

// Synchronous: a new pending key for the calling page's workspace; answers
// {"key_hash", "name", "os", "version"}.
Answer desk_link(const Host& host, const Station& station, std::string_view page_url);
// Blocking, for the asynchronous runtime: proves the pending key, saves the link and
// starts the poll loop; answers null.
Answer desk_linked(const Host& host, const Station& station, std::string_view page_url);
// Blocking: drops the link at the service (whatever it answers) and here; answers null.
Answer desk_unlink(const Host& host, const Station& station);

// Which link a forget may end: the poll loop forgets only the link it was polling for.
struct ForgetOnly {
    std::uint64_t generation = 0;
    std::string key;
};

// Ends the link locally: stops the poll loop, empties the saved record, answers an open
// question "gone", saves and logs "computer_unlinked".
std::expected<void, std::string> forget(const Host& host, const Station& station,
                                        std::optional<ForgetOnly> only = std::nullopt);

}  // namespace tallowcreek_desktop_lib::desk
