#include "tallowcreek_desktop_lib/desk/setup_commands.hpp"

#include <sodium.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tallowcreek_desktop_lib/computer/audit.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/setup_scan.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

struct Read {
    std::string path;  // the "~" form
    std::string bytes;
    std::string sha;
};

// Files opened to one workspace are read only by the pages of that workspace.
std::expected<void, std::string> linked_caller(const Host& host, const Station& station, std::string_view page_url) {
    auto caller = origin(host, page_url);
    if (!caller) return std::unexpected(caller.error());
    auto base = station.with([](Inner& inner) -> std::optional<std::string> {
        if (!inner.saved.link) return std::nullopt;
        return inner.saved.link->base;
    });
    if (!base) return std::unexpected(base.error());
    if (!*base || **base != *caller) return std::unexpected(std::string(open_workspace_first));
    return {};
}

// Work for the blocking pool, waited for here; nothing when the worker died.
template <class F>
auto blocking(const Host& host, F work) -> std::optional<std::invoke_result_t<F>> {
    if (!host.runtime) return work();
    auto got = host.runtime->run_blocking(std::move(work)).recv();
    if (!got) return std::nullopt;
    return std::move(*got);
}

tc_agent::Result<Read> read_for_setup(const tc_agent::desk::Desk& desk, const std::string& given) {
    auto target = desk.existing(given, tc_agent::desk::Level::look);
    if (!target) return std::unexpected(target.error());
    auto name = tc_agent::paths::last_name(target->path);
    if (!name || !tc_agent::desk::setup_type(tc_agent::secrets::ext(*name)))
        return std::unexpected(tc_agent::paths::Denied::say(std::string(not_setup_type)));
    auto bytes = tc_agent::desk::Desk::whole_file(target->path, largest_setup_read);
    if (!bytes) return std::unexpected(bytes.error());
    std::string digest = tc_agent::desk::sha(*bytes);
    return Read{tc_agent::desk::short_(target->path), std::move(*bytes), std::move(digest)};
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace

Answer desk_state(const Host& host, const Station& station, std::string_view page_url) {
    auto caller = origin(host, page_url);
    if (!caller) return std::unexpected(caller.error());
    auto state = station.with([&](Inner& inner) {
        const auto& saved = inner.saved;
        const bool linked = saved.link && saved.link->base == *caller;
        const bool whole = saved.rules.whole.has_value() && inner.limits.whole;
        ordered out;
        out["linked"] = linked;
        out["id"] = linked ? saved.link->id : std::string();
        out["name"] = linked ? saved.link->name : computer_name();
        out["os"] = "mac";
        out["chosen"] = saved.chosen;
        out["open"] = !saved.rules.folders.empty() || whole;
        out["whole"] = whole;
        out["folders"] = saved.rules.folders.size();
        ordered limits;
        limits["level"] = inner.limits.level ? ordered(tc_agent::desk::word(*inner.limits.level)) : ordered();
        limits["may_skip"] = inner.limits.may_skip;
        limits["whole"] = inner.limits.whole;
        out["limits"] = std::move(limits);
        out["trouble"] = inner.trouble;
        return out.dump(-1, ' ', false, json::error_handler_t::replace);
    });
    if (!state) return std::unexpected(state.error());
    return json(*state);
}

Answer desk_show(const Host& host, const Station& station, std::string_view page_url, std::string_view path,
                 const Reveal& reveal) {
    if (auto caller = linked_caller(host, station, page_url); !caller) return std::unexpected(caller.error());
    auto desk = station.desk(host);
    if (!desk) return std::unexpected(desk.error());
    auto target = desk->existing(path, tc_agent::desk::Level::look);
    if (!target) return std::unexpected(target.error().message());
    if (auto shown = reveal(target->path); !shown) return std::unexpected(shown.error());
    return nullptr;
}

Answer desk_read(const Host& host, const Station& station, std::string_view page_url, std::string_view path) {
    if (auto caller = linked_caller(host, station, page_url); !caller) return std::unexpected(caller.error());
    auto desk = station.desk(host);
    if (!desk) return std::unexpected(desk.error());
    auto read = blocking(host, [desk = std::move(*desk), given = std::string(path)] {
        return read_for_setup(desk, given);
    });
    if (!read) return std::unexpected(std::string(went_wrong));
    if (!*read) {
        std::string why = read->error().message();
        json data = {{"file", tc_agent::util::lossy_utf8(path)}, {"why", why}};
        if (auto logged = computer::audit(host, "file_refused", data); !logged)
            return std::unexpected(logged.error());
        return std::unexpected(why);
    }
    const Read& file = **read;
    json data = {{"file", file.path}, {"bytes", file.bytes.size()}, {"sha256", file.sha}, {"for", "setup"}};
    if (auto logged = computer::audit(host, "file_read", data); !logged) return std::unexpected(logged.error());
    note(host, station, "Read " + file.path + " for setup");
    return json(base64(file.bytes));
}

Answer desk_scan(const Host& host, const Station& station, std::string_view page_url) {
    if (auto caller = linked_caller(host, station, page_url); !caller) return std::unexpected(caller.error());
    auto desk = station.desk(host);
    if (!desk) return std::unexpected(desk.error());
    auto found = blocking(host, [desk = std::move(*desk)] { return desk.scan(); });
    if (!found) return std::unexpected(std::string(went_wrong));
    json data = {{"files", found->files.size()}, {"folders", found->folders}, {"seen", found->seen}};
    if (auto logged = computer::audit(host, "setup_scan", data); !logged) return std::unexpected(logged.error());
    note(host, station,
         "Searched for company files to set up from: " + std::to_string(found->files.size()) + " found in " +
             std::to_string(found->folders) + " folders");
    return json(tc_agent::desk::write_json(*found).dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tallowcreek_desktop_lib::desk
