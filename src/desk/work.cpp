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
        // An answer past the size limit did arrive, so it is unreadable rather than offline.
        const bool too_large = !sent && sent.error() == platform::http::too_large(platform::http::default_answer_limit);
        if (!sent && !too_large) {
            if (stop.stop_requested()) return;
            std::string sentence = offline(sent.error());
            (void)station.with([&](Inner& inner) { inner.trouble = sentence; });
            if (!back_off()) return;
            continue;
        }
        if (sent && sent->status == 401) {
            (void)forget(host, station, ForgetOnly{mine, (*link)->key});
            return;
        }
        if (sent && !sent->ok()) {
            (void)station.with([&](Inner& inner) { inner.trouble = error_trouble(sent->status); });
            if (!back_off()) return;
            continue;
        }
        auto body = sent ? read_answer(sent->body)
                         : std::expected<tc_agent::util::Bounded, std::string>(std::unexpect, sent.error());
        if (!body) {
            std::fprintf(stderr, "Rota sent something unreadable: %s\n", body.error().c_str());
            if (!back_off()) return;
            continue;
        }

        delay = std::chrono::duration_cast<std::chrono::milliseconds>(first_delay);
        if (station.generation().load() != mine) return;
        // Missing, malformed or given twice: access is off until a good answer comes.
        tc_agent::desk::Limits limits = limits_of(*body).value_or(tc_agent::desk::Limits{});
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

        const auto& value = body->value;
        if (!value.is_object()) continue;
        auto id = value.find("id");
        const std::string* id_text = id == value.end() ? nullptr : id->get_ptr<const std::string*>();
        if (!id_text) continue;
        auto found = value.find("call");
        // Shallow by now, so the copy into the call's own form cannot run away.
        nlohmann::json call = found == value.end() ? nlohmann::json(nullptr) : nlohmann::json(*found);
        StepContext context{host, station, *client, **link, stop, mine};
        step(context, *id_text, call);
    }
}

void work(const Host& host, const Station& station) {
    std::uint64_t mine = station.generation().fetch_add(1) + 1;
    if (!host.runtime) return;
    host.runtime->spawn([host, station, mine](std::stop_token stop) { poll_loop(host, station, mine, stop); });
}

}  // namespace tallowcreek_desktop_lib::desk
