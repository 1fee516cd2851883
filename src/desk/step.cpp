#include "tallowcreek_desktop_lib/desk/work.hpp"

#include <cstdio>

#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tc_agent/desk/call.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds answer_waits[] = {0s, 2s, 5s, 15s, 30s};

}  // namespace

// Carrying calls out comes with the ask window; until then every call is answered the way
// a call that cannot be read is answered, so the assistant hears at once instead of waiting.
void step(const StepContext& context, const std::string& id, const nlohmann::json& call) {
    nlohmann::json title = call.is_object() && call.contains("tool") ? call["tool"] : nlohmann::json(nullptr);
    auto read = tc_agent::desk::read_call(call);
    std::string why = read ? "this app can't carry out steps yet" : read.error();
    nlohmann::json answer = {
        {"ok", false}, {"answer", "refused"}, {"title", title}, {"error", "That step can't be read: " + why}};
    (void)context.station.with([](Inner& inner) { inner.now.clear(); });
    post_answer(context, id, answer);
}

void post_answer(const StepContext& context, const std::string& id, const nlohmann::json& answer) {
    platform::Clock& clock = context.host.clock ? *context.host.clock : platform::system_clock();
    const std::string url = call_url(context.link.base, id);
    const std::string body = answer.dump();
    for (auto wait : answer_waits) {
        if (wait.count() > 0 && !clock.sleep_for(wait, context.stop)) return;
        auto sent = context.client.send(request("POST", url, context.link.key, body), context.stop);
        if (!sent) {
            if (context.stop.stop_requested()) return;
            (void)offline(sent.error());
            continue;
        }
        if (sent->ok() || (sent->status >= 400 && sent->status <= 499)) return;
        std::fprintf(stderr, "Rota didn't take the answer (%s)\n", sent->status_text().c_str());
    }
}

}  // namespace tallowcreek_desktop_lib::desk
