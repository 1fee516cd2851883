#pragma once

// The poll loop: while the computer is linked, one task long-polls the web service for the
// assistant's calls, keeps the owner's limits and `trouble` up to date and hands each call
// to `step`, one at a time.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

// What one call is handled with: the loop's own client and the link of this pass.
struct StepContext {
    const Host& host;
    const Station& station;
    const platform::http::Client& client;
    Link link;
    std::stop_token stop;
    // The loop's number; a run in progress is cancelled when the generation moves on from it.
    // 0: the generation as it stands when the run starts.
    std::uint64_t generation = 0;
};

// Handles one call and posts its answer; returns when the answer was taken or every try spent.
void step(const StepContext& context, const std::string& id, const nlohmann::json& call);

// Posts an answer to "{base}/api/computer/calls/{id}": five tries after waits of 0, 2, 5,
// 15 and 30 seconds, stopping at a 2xx or 4xx status.
void post_answer(const StepContext& context, const std::string& id, const nlohmann::json& answer);

// Starts a new poll loop; every older loop stops at its next check. Returns at once.
void work(const Host& host, const Station& station);

// The loop itself, for a loop number `mine` taken from the generation.
void poll_loop(const Host& host, const Station& station, std::uint64_t mine, std::stop_token stop);

}  // namespace tallowcreek_desktop_lib::desk
