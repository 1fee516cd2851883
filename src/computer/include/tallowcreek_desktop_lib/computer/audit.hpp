#pragma once

// The one way computer access writes the action log: audit/device.jsonl in the data folder,
// held open for the whole process, reopened when the file has gone, and set aside under a
// new name when it is damaged.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tallowcreek_desktop_lib/desk/host.hpp"

namespace tallowcreek_desktop_lib::computer {

// Appends one entry; blocks for the file work. Gives one sentence on failure.
std::expected<void, std::string> audit(const desk::Host& host, std::string_view kind, nlohmann::json data);

// COMPUTERNAME, else HOSTNAME, else "this computer"; read again on every call.
std::string device_name();

}  // namespace tallowcreek_desktop_lib::computer
