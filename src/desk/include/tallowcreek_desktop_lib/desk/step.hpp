#pragma once

// The parts of handling one call that others reuse or that tests reach: the short title of
// a refused call, the still-wanted check, the decision of the plan task and the fixed answer
// to "what is open".

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"
#include "tc_agent/desk/call.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/plan.hpp"

namespace tallowcreek_desktop_lib::desk {

// Calls carried out in one run of the application that are remembered, so that a call the
// service sends again is answered again instead of acting twice.
inline constexpr std::size_t carried_kept = 1000;

// "{verb} {first path}", with the path as the assistant wrote it.
std::string wants(const tc_agent::desk::Call& call);

// GET of the call's address: false only on 401 or a 2xx answer whose "wanted" is false.
bool wanted(const platform::http::Client& client, const std::string& call_url, const std::string& key);

// Plans the call and decides: go, ask or refuse. Reads the disk; runs on the blocking pool.
tc_agent::desk::Verdict decide(const tc_agent::desk::Desk& desk, const tc_agent::desk::Call& call);

// The answer to a "places" call, from the locked state.
nlohmann::json places(const Inner& inner);

// The text a log entry and an answer name a carried-out plan by.
std::string label(const tc_agent::desk::Plan& plan);

}  // namespace tallowcreek_desktop_lib::desk
