#include "tallowcreek_desktop_lib/desk/work.hpp"

#include <cstdio>

#include "tallowcreek_desktop_lib/desk/link.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using namespace std::chrono_literals;

constexpr auto first_delay = 2s;
constexpr auto longest_delay = 60s;
// A service that answers at once without holding the poll is not asked more often than this.
constexpr auto poll_spacing = 1s;

std::string error_trouble(long status) {
    return "MIRELAN answered with an error (" + std::to_string(status) + "). Trying again.";
}

// The reader's own words, without the library's prefix.
std::string parse_message(const std::string& body) {
    try {
        auto parsed = nlohmann::json::parse(body);
        (void)parsed;
    } catch (const nlohmann::json::exception& error) {
        std::string text = error.what();
        if (auto close = text.find("] "); text.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
            text = text.substr(close + 2);
        return text;
    }
    return "unreadable";
}

}  // namespace

void poll_loop(const Host& host, const Station& station, std::uint64_t mine, std::stop_token stop) {
    auto client = web(host);
    if (!client) return;
    platform::Clock& clock = host.clock ? *host.clock : platform::system_clock();
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(first_delay);
    std::optional<platform::Clock::time_point> last_poll;

    auto back_off = [&] {
        bool slept = clock.sleep_for(delay, stop);
        delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longest_delay));
        return slept;
    };

    for (;;) {
        if (stop.stop_requested() || station.generation().load() != mine) return;
        auto link = station.with([](Inner& inner) { return inner.saved.link; });
        if (!link || !*link) return;

        if (last_poll) {
            auto since = clock.now() - *last_poll;
            if (since < poll_spacing &&
                !clock.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(poll_spacing - since), stop))
                return;
        }
        last_poll = clock.now();
        auto sent = client->send(request("POST", (*link)->base + "/api/computer/next?wait=20", (*link)->key), stop);
        if (!sent) {
            if (stop.stop_requested()) return;
            std::string sentence = offline(sent.error());
            (void)station.with([&](Inner& inner) { inner.trouble = sentence; });
            if (!back_off()) return;
            continue;
        }
        if (sent->status == 401) {
            (void)forget(host, station, ForgetOnly{mine, (*link)->key});
            return;
        }
        if (!sent->ok()) {
            (void)station.with([&](Inner& inner) { inner.trouble = error_trouble(sent->status); });
            if (!back_off()) return;
            continue;
        }
        auto body = nlohmann::json::parse(sent->body, nullptr, false);
        if (body.is_discarded()) {
            std::fprintf(stderr, "Rota sent something unreadable: %s\n", parse_message(sent->body).c_str());
            if (!back_off()) return;
            continue;
        }

        delay = std::chrono::duration_cast<std::chrono::milliseconds>(first_delay);
        if (station.generation().load() != mine) return;
        tc_agent::desk::Limits limits;
        if (body.is_object() && body.contains("limits"))
            if (auto read = tc_agent::desk::read_limits(nlohmann::ordered_json(body["limits"]))) limits = *read;
        auto current = station.with([&](Inner& inner) {
            // Checked under the lock, so a loop that was just superseded never overwrites
            // the limits that the new link brought.
            if (station.generation().load() != mine) return false;
            inner.trouble.clear();
            if (!limits.may_skip) inner.skip = false;
            inner.limits = limits;
            return true;
        });
        if (current && !*current) return;

        if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) continue;
        nlohmann::json call = body.contains("call") ? body["call"] : nlohmann::json(nullptr);
        StepContext context{host, station, *client, **link, stop, mine};
        step(context, body["id"].get<std::string>(), call);
    }
}

void work(const Host& host, const Station& station) {
    std::uint64_t mine = station.generation().fetch_add(1) + 1;
    if (!host.runtime) return;
    host.runtime->spawn([host, station, mine](std::stop_token stop) { poll_loop(host, station, mine, stop); });
}

}  // namespace tallowcreek_desktop_lib::desk
