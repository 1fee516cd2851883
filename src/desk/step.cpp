#include "tallowcreek_desktop_lib/desk/step.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <type_traits>

#include "tallowcreek_desktop_lib/computer/audit.hpp"
#include "tallowcreek_desktop_lib/desk/ask_commands.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tallowcreek_desktop_lib/desk/work.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using tc_agent::desk::Kind;
using tc_agent::desk::Plan;
using Missing = platform::OneShot<std::string>::Missing;

constexpr std::chrono::milliseconds answer_waits[] = {0s, 2s, 5s, 15s, 30s};
constexpr auto wanted_every = 4s;
// A slow still-wanted check must not hold back the next one for the whole request limit.
constexpr auto wanted_limit = 10s;
// How often a wait looks up from the person's answer (or the run) to the still-wanted check.
constexpr auto slice = 50ms;
constexpr std::size_t label_command_characters = 160;

constexpr std::string_view stopped_before = "It was stopped before it was answered.";
constexpr std::string_view said_no = "The person said no.";
constexpr std::string_view unreadable_step = "That step can't be read: ";
constexpr std::string_view whole_computer = "The whole computer: every folder and drive the person has, wherever it is";
constexpr std::string_view nothing_open =
    "Nothing is open yet. The person picks folders in the MIRELAN app: its icon in the desktop's top bar or system "
    "tray, Computer access.";

std::string text(const std::filesystem::path& path) { return tc_agent::util::lossy_utf8(path.string()); }

// The still-wanted check of one call, run beside the wait so that the person's answer (or
// the run's end) is taken the moment it comes, whatever the service is doing.
class StillWanted {
public:
    StillWanted(const StepContext& context, std::string url) : context_(context), url_(std::move(url)) {
        auto settings = context.client.settings();
        settings.whole_limit = std::min<std::chrono::milliseconds>(settings.whole_limit, wanted_limit);
        settings.connect_limit = std::min<std::chrono::milliseconds>(settings.connect_limit, wanted_limit);
        if (auto made = platform::http::Client::make(settings)) client_.emplace(std::move(*made));
        next_ = std::chrono::steady_clock::now() + wanted_every;
    }

    // True once for each finished check that said the call is no longer wanted.
    bool said_not_wanted() {
        auto now = std::chrono::steady_clock::now();
        if (in_flight_) {
            auto heard = in_flight_->try_recv();
            if (!heard && heard.error() == platform::OneShot<bool>::Missing::TimedOut) return false;
            in_flight_.reset();
            next_ = now + wanted_every;
            return heard && !*heard;
        }
        if (now < next_ || !client_) return false;
        if (!context_.host.runtime) {
            next_ = now + wanted_every;
            return !wanted(*client_, url_, context_.link.key);
        }
        in_flight_.emplace(context_.host.runtime->tasks().run(
            [client = *client_, url = url_, key = context_.link.key] { return wanted(client, url, key); }));
        return false;
    }

private:
    const StepContext& context_;
    std::string url_;
    std::optional<platform::http::Client> client_;
    std::chrono::steady_clock::time_point next_;
    std::optional<platform::OneShot<bool>::Receiver> in_flight_;
};

// Work for the blocking pool; inline when the host has no runtime.
template <class F>
auto on_blocking(const Host& host, F work) -> typename platform::OneShot<std::invoke_result_t<F>>::Receiver {
    if (host.runtime) return host.runtime->run_blocking(std::move(work));
    auto [sender, receiver] = platform::OneShot<std::invoke_result_t<F>>::make();
    sender.send(work());
    return std::move(receiver);
}

// The call's answer does not wait on the log, but a step that went unrecorded is always told.
void log_step(const Host& host, json data) {
    if (auto logged = computer::audit(host, "step", std::move(data)); !logged)
        std::fprintf(stderr, "%s\n", logged.error().c_str());
}

json fail(const Host& host, const std::string& title, std::string_view answer, std::string_view error) {
    log_step(host, {{"title", title}, {"answer", answer}, {"error", error}});
    return json{{"ok", false}, {"title", title}, {"answer", answer}, {"error", error}};
}

std::string first_path(const tc_agent::desk::Call& call) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, tc_agent::desk::call::Copy> || std::is_same_v<T, tc_agent::desk::call::Move>)
                return c.from;
            else if constexpr (std::is_same_v<T, tc_agent::desk::call::Run>)
                return c.folder;
            else
                return c.path;
        },
        call);
}

std::string_view verb(const tc_agent::desk::Call& call) {
    static constexpr std::string_view verbs[] = {"Look in", "Search", "Read",   "Make",   "Change",
                                                 "Make the folder", "Copy", "Move", "Delete", "Run a command in"};
    static_assert(std::variant_size_v<tc_agent::desk::Call> == std::size(verbs));
    return verbs[call.index()];
}

// The first n characters of a text, cut at a character boundary, without a mark of the cut.
std::string first_characters(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

bool is_run(const Plan& plan) { return plan.kind == Kind::run; }

// Adds the person's "always" answer for this plan and saves it.
std::expected<void, std::string> remember(const Host& host, const Station& station, const Plan& plan) {
    tc_agent::desk::Always always{plan.place, plan.kind,
                                  is_run(plan) ? std::optional<std::string>(plan.detail) : std::nullopt};
    auto added = station.with([&](Inner& inner) {
        auto& list = inner.saved.rules.always;
        bool known = std::any_of(list.begin(), list.end(), [&](const tc_agent::desk::Always& a) {
            return tc_agent::paths::same_path(a.root, always.root) && a.kind == always.kind &&
                   a.command == always.command;
        });
        if (!known) list.push_back(always);
    });
    if (!added) return std::unexpected(added.error());
    return station.save(host);
}

std::optional<json> carried(const Station& station, const Link& link, const std::string& id) {
    auto found = station.with([&](Inner& inner) -> std::optional<json> {
        // Answers given over an earlier link are of no more use, and may hold its files.
        std::erase_if(inner.carried, [&](const Carried& done) { return done.key != link.key; });
        for (const auto& done : inner.carried)
            if (done.id == id) return json::parse(done.answer);
        return std::nullopt;
    });
    if (!found) return std::nullopt;
    return *found;
}

void keep_carried(const Station& station, const Link& link, const std::string& id, const json& answer) {
    (void)station.with([&](Inner& inner) {
        inner.carried.push_back(Carried{link.key, id, answer.dump()});
        if (inner.carried.size() > carried_kept) inner.carried.erase(inner.carried.begin());
    });
}

json finish(const Host& host, const Plan& plan, std::string_view word,
            const std::optional<tc_agent::Result<json>>& ran);

// Carries the approved plan out; the answer word says how it was allowed.
json carry_out(const StepContext& context, const std::string& id, const std::string& url,
               const tc_agent::desk::Call& call, const Plan& plan, std::string_view word) {
    auto desk = context.station.desk(context.host);
    if (!desk) return fail(context.host, plan.title, "refused", desk.error());
    (void)context.station.with([&](Inner& inner) { inner.now = plan.title; });

    const std::uint64_t generation =
        context.generation != 0 ? context.generation : context.station.generation().load();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto receiver = on_blocking(context.host, [desk = std::move(*desk), call, plan, cancel] {
        return desk.run(call, plan, *cancel);
    });
    StillWanted still(context, url);
    std::optional<tc_agent::Result<json>> ran;
    for (;;) {
        auto got = receiver.recv_for(slice);
        if (got) {
            ran = std::move(*got);
            break;
        }
        if (got.error() == platform::OneShot<tc_agent::Result<json>>::Missing::Closed) break;
        if (still.said_not_wanted() || context.stop.stop_requested() ||
            context.station.generation().load() != generation)
            cancel->store(true);
    }

    json answer = finish(context.host, plan, word, ran);
    keep_carried(context.station, context.link, id, answer);
    return answer;
}

json finish(const Host& host, const Plan& plan, std::string_view word,
            const std::optional<tc_agent::Result<json>>& ran) {
    const std::string name = label(plan);
    if (!ran) return fail(host, name, word, went_wrong);
    if (!*ran) return fail(host, name, word, ran->error().message());
    const json& value = **ran;
    auto member = [&](const char* key) { return value.is_object() && value.contains(key) ? value[key] : json(); };
    json data = {{"title", name},
                 {"path", text(plan.path)},
                 {"to", plan.to ? json(text(*plan.to)) : json()},
                 {"answer", word},
                 {"sha256", member("sha256")},
                 {"bytes", member("bytes")}};
    log_step(host, std::move(data));
    return json{{"ok", true}, {"title", name}, {"answer", word}, {"result", value}};
}

// Puts the question to the person and waits for the answer, checking meanwhile that the
// call is still wanted. A closed channel (the question was dropped) reads as "gone".
std::string ask(const StepContext& context, const std::string& id, const std::string& url,
                platform::OneShot<std::string>::Receiver& receiver) {
    StillWanted still(context, url);
    for (;;) {
        auto got = receiver.recv_for(slice);
        if (got) return *got;
        if (got.error() == Missing::Closed) return "gone";
        if (context.stop.stop_requested()) {
            settle(context.host, context.station, id, "gone");
            continue;
        }
        if (still.said_not_wanted()) settle(context.host, context.station, id, "gone");
    }
}

json act(const StepContext& context, const std::string& id, const std::string& url, const json& call_json) {
    const json tool = call_json.is_object() && call_json.contains("tool") ? call_json["tool"] : json();
    auto desk = context.station.desk(context.host);
    if (!desk) return json{{"ok", false}, {"answer", "refused"}, {"title", tool}, {"error", desk.error()}};
    if (tool.is_string() && tool.get<std::string>() == "places") {
        auto answer = context.station.with([](Inner& inner) { return places(inner); });
        if (!answer) return json{{"ok", false}, {"answer", "refused"}, {"title", tool}, {"error", answer.error()}};
        return *answer;
    }
    auto read = tc_agent::desk::read_call(call_json);
    if (!read) {
        return json{{"ok", false},
                    {"answer", "refused"},
                    {"title", tool},
                    {"error", std::string(unreadable_step) + read.error()}};
    }
    const tc_agent::desk::Call& call = *read;

    auto planned = on_blocking(context.host, [desk = *desk, call] { return decide(desk, call); });
    auto verdict = planned.recv();
    if (!verdict) return fail(context.host, "Step", "refused", went_wrong);
    if (auto* refused = std::get_if<tc_agent::desk::verdict::Refused>(&*verdict))
        return fail(context.host, wants(call), "refused", refused->denied.message());
    if (auto* go = std::get_if<tc_agent::desk::verdict::Go>(&*verdict)) {
        std::string_view word = "always";
        if (go->plan.kind == Kind::look)
            word = "looked";
        else if (desk->rules.skip && desk->limits.may_skip)
            word = "skip";
        return carry_out(context, id, url, call, go->plan, word);
    }

    const Plan& plan = std::get<tc_agent::desk::verdict::Ask>(*verdict).plan;
    ShowAsk show = context.host.show_ask ? ShowAsk(context.host.show_ask)
                                         : ShowAsk([](const std::string&, std::size_t) {
                                               return std::expected<void, std::string>(
                                                   std::unexpect, std::string(not_shown));
                                           });
    auto receiver = pose(context.station, id, plan, show);
    if (!receiver) return fail(context.host, plan.title, "refused", not_shown);
    std::string answer = ask(context, id, url, *receiver);
    if (answer == "once") return carry_out(context, id, url, call, plan, "once");
    if (answer == "always" && plan.may_remember) {
        if (auto kept = remember(context.host, context.station, plan); !kept)
            return fail(context.host, plan.title, "refused", kept.error());
        return carry_out(context, id, url, call, plan, "always");
    }
    if (answer == "gone") return fail(context.host, plan.title, "refused", stopped_before);
    return fail(context.host, plan.title, "denied", said_no);
}

}  // namespace

std::string wants(const tc_agent::desk::Call& call) {
    return std::string(verb(call)) + " " + first_path(call);
}

bool wanted(const platform::http::Client& client, const std::string& call_url, const std::string& key) {
    auto sent = client.send(request("GET", call_url, key));
    if (!sent) return true;
    if (sent->status == 401) return false;
    if (!sent->ok()) return true;
    auto body = read_answer(sent->body);
    if (!body || !body->value.is_object()) return true;
    auto said = body->value.find("wanted");
    return said == body->value.end() || !said->is_boolean() || said->get<bool>();
}

tc_agent::desk::Verdict decide(const tc_agent::desk::Desk& desk, const tc_agent::desk::Call& call) {
    namespace verdict = tc_agent::desk::verdict;
    auto planned = desk.plan(call);
    if (!planned) return verdict::Refused{planned.error()};
    Plan& plan = *planned;
    if (plan.kind == Kind::look) return verdict::Go{std::move(plan)};
    if (desk.rules.skip && desk.limits.may_skip) return verdict::Go{std::move(plan)};
    if (!plan.may_remember) return verdict::Ask{std::move(plan)};
    for (const auto& always : desk.rules.always) {
        if (always.kind != plan.kind) continue;
        auto root = tc_agent::paths::canonical(always.root);
        if (!root) continue;
        auto covered = desk.cover(*root);
        if (!covered || !tc_agent::paths::same_path(covered->root, plan.root)) continue;
        if (is_run(plan)) {
            if (tc_agent::paths::same_path(*root, plan.place) && always.command && *always.command == plan.detail)
                return verdict::Go{std::move(plan)};
            continue;
        }
        // Grants here are decided on exact paths, so a remembered answer covers no more.
        if (tc_agent::paths::exact_starts_with(plan.place, *root)) return verdict::Go{std::move(plan)};
    }
    return verdict::Ask{std::move(plan)};
}

json places(const Inner& inner) {
    const auto& rules = inner.saved.rules;
    const auto& limits = inner.limits;
    const bool whole = rules.whole && limits.whole && limits.level;
    json open = json::array();
    if (whole) {
        auto level = tc_agent::desk::lower(*rules.whole, *limits.level);
        open.push_back({{"folder", whole_computer}, {"access", tc_agent::desk::display_name(level)}});
    }
    for (const auto& folder : rules.folders) {
        json access;
        if (limits.level) access = tc_agent::desk::display_name(tc_agent::desk::lower(*limits.level, folder.level));
        open.push_back({{"folder", tc_agent::desk::short_(folder.root)}, {"access", access}});
    }
    json result = {
        {"open", open},
        {"computer", computer_name()},
        {"system", "Linux"},
        {"home", "~"},
        {"usual_places", whole ? json{"~/Desktop", "~/Documents", "~/Downloads"} : json::array()},
        {"shut", whole ? "Password and key files, and system folders. Nothing else."
                       : "Password and key files, system folders, and everything not listed here."},
        {"note", whole || !rules.folders.empty() ? "" : nothing_open},
    };
    return json{{"ok", true}, {"answer", "looked"}, {"title", "Checked what is open"}, {"result", result}};
}

std::string label(const Plan& plan) {
    if (is_run(plan))
        return plan.title + ": " + first_characters(tc_agent::util::lossy_utf8(plan.detail), label_command_characters);
    return plan.title + " (" + tc_agent::desk::short_(plan.to ? *plan.to : plan.path) + ")";
}

void step(const StepContext& context, const std::string& id, const json& call) {
    const std::string url = call_url(context.link.base, id);
    if (auto again = carried(context.station, context.link, id)) {
        post_answer(context, id, *again);
        return;
    }
    json answer = act(context, id, url, call);
    (void)context.station.with([](Inner& inner) { inner.now.clear(); });
    post_answer(context, id, answer);
}

void post_answer(const StepContext& context, const std::string& id, const json& answer) {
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
