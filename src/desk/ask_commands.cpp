#include "tallowcreek_desktop_lib/desk/ask_commands.hpp"

#include <memory>

#include "tallowcreek_desktop_lib/desk/windows.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using json = nlohmann::json;

json folder_name(const std::filesystem::path& place) {
    auto name = tc_agent::paths::last_name(place);
    if (!name) return nullptr;
    return tc_agent::util::lossy_utf8(*name);
}

json question(const Waiting& waiting, bool night) {
    const tc_agent::desk::Plan& plan = *waiting.plan;
    json out = json::object();
    out["detail"] = tc_agent::util::lossy_utf8(plan.detail);
    out["folder"] = folder_name(plan.place);
    out["id"] = waiting.id;
    out["in"] = tc_agent::desk::short_(plan.place);
    out["kind"] = std::string(tc_agent::desk::word(plan.kind));
    out["may_always"] = waiting.may_always;
    out["night"] = night;
    out["path"] = tc_agent::desk::short_(plan.path);
    out["replaces"] = plan.sha.has_value();
    out["sandboxed"] = true;
    out["title"] = tc_agent::util::lossy_utf8(plan.title);
    out["to"] = plan.to ? json(tc_agent::desk::short_(*plan.to)) : json(nullptr);
    return out;
}

}  // namespace

std::expected<platform::OneShot<std::string>::Receiver, std::string> pose(const Station& station,
                                                                         const std::string& id,
                                                                         const tc_agent::desk::Plan& plan,
                                                                         const ShowAsk& show) {
    auto [sender, receiver] = platform::OneShot<std::string>::make();
    auto shown_plan = std::make_shared<const tc_agent::desk::Plan>(plan);
    auto stored = station.with([&](Inner& inner) {
        inner.waiting.reset();
        inner.waiting.emplace(Waiting{id, shown_plan, std::move(sender), plan.may_remember});
    });
    if (!stored) return std::unexpected(std::string(not_shown));
    if (auto shown = show(id, rows(plan.detail)); !shown) {
        // Only our own question comes out: a newer one may have replaced it meanwhile.
        (void)station.with([&](Inner& inner) {
            if (inner.waiting && inner.waiting->plan == shown_plan) inner.waiting.reset();
        });
        return std::unexpected(std::string(not_shown));
    }
    return std::move(receiver);
}

std::expected<nlohmann::json, std::string> desk_question(const Station& station, bool night) {
    return station.with([night](Inner& inner) -> json {
        if (!inner.waiting || !inner.waiting->plan) return nullptr;
        return question(*inner.waiting, night);
    });
}

namespace {

// Takes the waiting question out when it is the one named (any, with no id), and sends it
// the answer that `word` makes of what the question offered.
template <class Word>
bool take_and_send(const Station& station, const std::optional<std::string>& id, Word word) {
    auto taken = station.with([&](Inner& inner) -> std::optional<Waiting> {
        if (!inner.waiting) return std::nullopt;
        if (id && *id != inner.waiting->id) return std::nullopt;
        std::optional<Waiting> out = std::move(inner.waiting);
        inner.waiting.reset();
        return out;
    });
    if (!taken || !*taken) return false;
    (*taken)->sender.send(word(**taken));
    return true;
}

}  // namespace

bool take_and_answer(const Station& station, const std::optional<std::string>& id, const std::string& answer) {
    return take_and_send(station, id, [&](const Waiting&) { return answer; });
}

void settle(const Host& host, const Station& station, const std::optional<std::string>& id,
            const std::string& answer) {
    if (take_and_answer(station, id, answer) && host.destroy_window) host.destroy_window(ask_label);
}

std::expected<nlohmann::json, std::string> desk_answer(const Host& host, const Station& station,
                                                       const std::string& id, const std::string& answer) {
    if (answer != "once" && answer != "deny" && answer != "always") return std::unexpected(std::string(went_wrong));
    // The page offers "always" only where it may be remembered; one sent where it was not
    // offered is no choice the person could have made, so it counts as no.
    auto offered = [&](const Waiting& waiting) {
        return answer == "always" && !waiting.may_always ? std::string("deny") : answer;
    };
    if (take_and_send(station, id, offered) && host.destroy_window) host.destroy_window(ask_label);
    return nullptr;
}

}  // namespace tallowcreek_desktop_lib::desk
