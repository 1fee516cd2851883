#include "tallowcreek_desktop_lib/desk/page_commands.hpp"

#include <algorithm>

#include "tallowcreek_desktop_lib/computer/audit.hpp"
#include "tallowcreek_desktop_lib/computer/setup_folder.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tallowcreek_desktop_lib/desk/windows.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/scan/scan.hpp"
#include "tc_agent/util/json_words.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using json = nlohmann::json;
using tc_agent::desk::FolderGrant;
using tc_agent::desk::Level;
using tc_agent::json_words::invalid_type;
namespace fs = std::filesystem;

constexpr std::string_view pick_title = "Pick the folders MIRA may open";
constexpr std::string_view skip_on_line = "Turned on running without asking, until the app closes";
constexpr std::string_view skip_off_line = "Turned off running without asking";

std::string text(const fs::path& path) { return tc_agent::util::lossy_utf8(path.native()); }

std::expected<Picked, std::string> read_parts(const json& folders, const json* whole, const json& skip) {
    Picked out;
    if (!folders.is_array()) return std::unexpected(invalid_type(folders, "a sequence"));
    for (const auto& item : folders) {
        auto grant = tc_agent::desk::read_folder_grant(nlohmann::ordered_json::parse(item.dump()));
        if (!grant) return std::unexpected(grant.error());
        out.folders.push_back(std::move(*grant));
    }
    if (whole != nullptr) {
        auto level = tc_agent::desk::read_optional_level(nlohmann::ordered_json::parse(whole->dump()));
        if (!level) return std::unexpected(level.error());
        out.whole = *level;
    }
    if (!skip.is_boolean()) return std::unexpected(invalid_type(skip, "a boolean"));
    out.skip = skip.get<bool>();
    return out;
}

json folder_view(const FolderGrant& grant) {
    return {{"level", std::string(tc_agent::desk::word(grant.level))},
            {"name", tc_agent::desk::short_(grant.root)},
            {"path", text(grant.root)}};
}

json always_view(const tc_agent::desk::Always& always) {
    return {{"command", always.command ? json(tc_agent::util::lossy_utf8(*always.command)) : json(nullptr)},
            {"in", tc_agent::desk::short_(always.root)},
            {"kind", std::string(tc_agent::desk::word(always.kind))}};
}

json level_json(const std::optional<Level>& level) {
    return level ? json(std::string(tc_agent::desk::word(*level))) : json(nullptr);
}

// The picked folder as a granted, canonical path.
std::expected<fs::path, std::string> granted(const fs::path& root) {
    auto policy = tc_agent::scan::grant(root);
    if (!policy) return std::unexpected(policy.error().message());
    if (policy->folders.empty()) return std::unexpected(std::string(went_wrong));
    return policy->folders.front().path;
}

bool inside_any(const fs::path& root, const std::vector<FolderGrant>& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const FolderGrant& grant) { return tc_agent::paths::exact_starts_with(root, grant.root); });
}

}  // namespace

std::expected<Picked, std::string> read_picked(const json& value) {
    if (value.is_array()) {
        if (value.size() != 3)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct Picked with 3 elements");
        return read_parts(value[0], &value[1], value[2]);
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Picked"));
    if (!value.contains("folders")) return std::unexpected(std::string("missing field `folders`"));
    if (!value.contains("skip")) return std::unexpected(std::string("missing field `skip`"));
    const auto whole = value.find("whole");
    return read_parts(value.at("folders"), whole == value.end() ? nullptr : &*whole, value.at("skip"));
}

std::string opened_line(const std::optional<Level>& whole, const std::vector<FolderGrant>& folders) {
    std::vector<std::string> parts;
    if (whole) parts.push_back("the whole computer (" + std::string(tc_agent::desk::display_name(*whole)) + ")");
    for (const auto& grant : folders)
        parts.push_back(tc_agent::desk::short_(grant.root) + " (" +
                        std::string(tc_agent::desk::display_name(grant.level)) + ")");
    if (parts.empty()) return "Closed everything on this computer";
    std::string line = "Opened ";
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    return line;
}

PageAnswer desk_view(const Station& station, bool night) {
    auto view = station.with([night](Inner& inner) {
        const Saved& saved = inner.saved;
        json always = json::array();
        for (const auto& answer : saved.rules.always) always.push_back(always_view(answer));
        json folders = json::array();
        for (const auto& grant : saved.rules.folders) folders.push_back(folder_view(grant));
        json out = json::object();
        out["always"] = std::move(always);
        out["chosen"] = saved.chosen;
        out["folders"] = std::move(folders);
        out["limits"] = {{"level", level_json(inner.limits.level)},
                         {"may_skip", inner.limits.may_skip},
                         {"whole", inner.limits.whole}};
        out["linked"] = saved.link.has_value();
        out["mac"] = true;
        out["name"] = saved.link ? json(saved.link->name) : json(nullptr);
        out["night"] = night;
        out["now"] = inner.now;
        out["sandboxed"] = true;
        out["skip"] = inner.skip;
        out["trouble"] = inner.trouble;
        out["whole"] = level_json(saved.rules.whole);
        return out;
    });
    if (!view) return std::unexpected(view.error());
    // The computer's own name may ask the system, which is not done under the lock.
    if ((*view)["name"].is_null()) (*view)["name"] = computer_name();
    return std::move(*view);
}

PageAnswer desk_pick(const Chooser& choose) {
    platform::FolderRequest request;
    request.title = std::string(pick_title);
    request.several = true;
    request.parent_label = std::string(computer_label);
    // Without a start the chooser shows its recent files, where a typed path is not taken.
    request.start = computer::start_folder();
    auto answer = choose(std::move(request)).recv();
    if (!answer) return std::unexpected(std::string(went_wrong));
    if (!*answer) return json::array();
    json out = json::array();
    for (const auto& item : **answer) {
        if (!item) return std::unexpected(item.error());
        auto path = granted(*item);
        if (!path) return std::unexpected(path.error());
        out.push_back({{"name", tc_agent::desk::short_(*path)}, {"path", text(*path)}});
    }
    return out;
}

PageAnswer desk_save(const Host& host, const Station& station, const json& value) {
    auto picked = read_picked(value);
    if (!picked) return std::unexpected("invalid args `picked` for command `desk_save`: " + picked.error());

    auto limits = station.with([](Inner& inner) { return inner.limits; });
    if (!limits) return std::unexpected(limits.error());
    if (!limits->level) return std::unexpected(std::string(access_off));
    if (picked->whole && !limits->whole) return std::unexpected(std::string(whole_not_allowed));
    if (picked->skip && !limits->may_skip) return std::unexpected(std::string(skip_not_allowed));
    const Level most = *limits->level;

    std::vector<FolderGrant> folders;
    for (const auto& grant : picked->folders) {
        auto path = granted(grant.root);
        if (!path) return std::unexpected(tc_agent::desk::short_(grant.root) + ": " + path.error());
        const bool known = std::any_of(folders.begin(), folders.end(),
                                       [&](const FolderGrant& kept) { return tc_agent::paths::same_path(kept.root, *path); });
        if (!known) folders.push_back({*path, tc_agent::desk::lower(grant.level, most)});
    }
    const std::optional<Level> whole =
        picked->whole ? std::optional<Level>(tc_agent::desk::lower(*picked->whole, most)) : std::nullopt;

    auto changed = station.with([&](Inner& inner) {
        const bool was_skipping = inner.skip;
        inner.skip = picked->skip;
        Saved& saved = inner.saved;
        saved.chosen = true;
        if (!whole) std::erase_if(saved.rules.always, [&](const auto& always) { return !inside_any(always.root, folders); });
        saved.rules.folders = folders;
        saved.rules.whole = whole;
        saved.rules.skip = false;
        return was_skipping != picked->skip;
    });
    if (!changed) return std::unexpected(changed.error());

    if (auto saved = station.save(host); !saved) return std::unexpected(saved.error());
    json logged = json::array();
    for (const auto& grant : folders)
        logged.push_back({{"level", std::string(tc_agent::desk::word(grant.level))}, {"root", text(grant.root)}});
    auto written = computer::audit(host, "access_set",
                                   {{"folders", std::move(logged)}, {"skip", picked->skip}, {"whole", level_json(whole)}});
    if (!written) return std::unexpected(written.error());
    note(host, station, opened_line(whole, folders));
    if (*changed) note(host, station, picked->skip ? skip_on_line : skip_off_line);
    if (host.close_window) host.close_window(computer_label);
    return nullptr;
}

PageAnswer desk_forget(const Host& host, const Station& station, std::uint64_t index) {
    auto removed = station.with([index](Inner& inner) -> std::optional<tc_agent::desk::Always> {
        auto& always = inner.saved.rules.always;
        if (index >= always.size()) return std::nullopt;
        auto out = always[static_cast<std::size_t>(index)];
        always.erase(always.begin() + static_cast<std::ptrdiff_t>(index));
        return out;
    });
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return nullptr;
    const auto& rule = **removed;
    if (auto saved = station.save(host); !saved) return std::unexpected(saved.error());
    auto written = computer::audit(
        host, "always_removed",
        {{"command", rule.command ? json(tc_agent::util::lossy_utf8(*rule.command)) : json(nullptr)},
         {"in", text(rule.root)},
         {"kind", std::string(tc_agent::desk::word(rule.kind))}});
    if (!written) return std::unexpected(written.error());
    note(host, station, "Took back an \"always\" answer in " + tc_agent::desk::short_(rule.root));
    return nullptr;
}

}  // namespace tallowcreek_desktop_lib::desk
