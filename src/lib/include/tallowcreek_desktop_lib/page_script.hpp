#pragma once

#include "tallowcreek_desktop_lib/web_address.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tallowcreek_desktop_lib {

// The main window's initialization script as built into the program, with its seven slots
// written "@@1@@" to "@@7@@".
std::string_view page_script_template();

using PageSlots = std::array<std::string, 7>;

// The slots' JSON texts: target, first run, menu shortcuts, version, live host, solutions
// host, the three workspace hosts.
PageSlots page_script_slots(const WebAddress& target, bool first_run);

// Replaces each slot marker with its value in one pass, so a value is never read again as
// a marker.
std::string fill_slots(std::string_view script, const PageSlots& slots);

std::string page_script(const WebAddress& target, bool first_run);

}  // namespace tallowcreek_desktop_lib
