#pragma once

#include <string>

namespace platform::bridge {

// The script world in which the message handler lives; page scripts cannot run there.
inline constexpr const char* world = "tc-bridge";
inline constexpr const char* handler = "tc_ipc";

// Defines window.__TC_IPC__ in the top frame's page world.
const char* page_script();
// Runs in the top frame's isolated world and carries calls to the handler and answers back.
const char* relay_script();

// Hands the relay of the page just committed its window's token ("" for none).
std::string arm_script(const std::string& token);

// The answer for the page, as the relay expects it: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, with null for an empty sentence.
std::string encode_ok(const std::string& json_value);
std::string encode_error(const std::string& sentence);

}  // namespace platform::bridge
