#pragma once

// What the workspace's set-up screens may ask of computer access: whether this computer is
// linked and what is open, a file shown in the file manager, one opened file read, and the
// opened folders searched for company files. Only pages of the linked workspace are told
// anything about the files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/link.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

inline constexpr std::uint64_t largest_setup_read = 41'943'040;
inline constexpr std::string_view not_setup_type = "That kind of file isn't read in setup.";

// Selects a file in its folder in the file manager; the error is the platform's text.
using Reveal = std::function<std::expected<void, std::string>(const std::filesystem::path& path)>;
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path);

// Synchronous: the state text (compact JSON, members in a fixed order).
Answer desk_state(const Host& host, const Station& station, std::string_view page_url);
// Blocking, for the runtime: the file shown in its folder; answers null.
Answer desk_show(const Host& host, const Station& station, std::string_view page_url, std::string_view path,
                 const Reveal& reveal = reveal_in_file_manager);
// Blocking: the opened file's bytes as Base64.
Answer desk_read(const Host& host, const Station& station, std::string_view page_url, std::string_view path);
// Blocking: the scan text (compact JSON, members in a fixed order).
Answer desk_scan(const Host& host, const Station& station, std::string_view page_url);

}  // namespace tallowcreek_desktop_lib::desk
