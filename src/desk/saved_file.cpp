#include "tallowcreek_desktop_lib/desk/saved_file.hpp"

#include "tc_agent/util/json_strict.hpp"
#include "tc_agent/util/json_words.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

using ordered = nlohmann::ordered_json;

using tc_agent::json_words::invalid_type;
using tc_agent::json_words::missing_field;

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_text(const ordered& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const ordered& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

constexpr std::string_view link_fields[] = {"base", "id", "name", "key"};

std::string* field_of(Link& link, std::size_t index) {
    switch (index) {
    case 0: return &link.base;
    case 1: return &link.id;
    case 2: return &link.name;
    default: return &link.key;
    }
}

std::expected<std::optional<Link>, std::string> read_link(const ordered& value) {
    if (value.is_null()) return std::optional<Link>();
    Link link;
    if (value.is_array()) {
        if (value.size() != 4) return std::unexpected(invalid_length(value.size(), "struct Link with 4 elements"));
        for (std::size_t i = 0; i < 4; ++i) {
            auto text = read_text(value[i]);
            if (!text) return std::unexpected(text.error());
            *field_of(link, i) = std::move(*text);
        }
        return link;
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Link"));
    bool seen[4] = {};
    for (const auto& [key, member] : value.items()) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (key != link_fields[i]) continue;
            auto text = read_text(member);
            if (!text) return std::unexpected(text.error());
            *field_of(link, i) = std::move(*text);
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (!seen[i]) return std::unexpected(missing_field(link_fields[i]));
    return link;
}

// One top-level member, by its place in the record.
std::expected<void, std::string> read_member(Saved& saved, std::size_t index, const ordered& value) {
    if (index == 0) {
        auto link = read_link(value);
        if (!link) return std::unexpected(link.error());
        saved.link = std::move(*link);
    } else if (index == 1) {
        auto rules = tc_agent::desk::read_rules(value);
        if (!rules) return std::unexpected(rules.error());
        saved.rules = std::move(*rules);
    } else {
        auto chosen = read_bool(value);
        if (!chosen) return std::unexpected(chosen.error());
        saved.chosen = *chosen;
    }
    return {};
}

std::expected<Saved, std::string> read_record(const ordered& value) {
    Saved saved;
    if (value.is_array()) {
        if (value.size() > 3) return std::unexpected(invalid_length(value.size(), "struct Saved with 3 elements"));
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto read = read_member(saved, i, value[i]); !read) return std::unexpected(read.error());
        return saved;
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Saved"));
    constexpr std::string_view names[] = {"link", "rules", "chosen"};
    for (const auto& [key, member] : value.items())
        for (std::size_t i = 0; i < 3; ++i)
            if (key == names[i])
                if (auto read = read_member(saved, i, member); !read) return std::unexpected(read.error());
    return saved;
}

// nlohmann's pretty printer writes an empty list as "[]" and an empty object as "{}",
// with a two-space indent and ": " between key and value, as the file wants.
std::expected<ordered, std::string> record(const Saved& saved) {
    ordered out = ordered::object();
    if (saved.link) {
        ordered link = ordered::object();
        link["base"] = saved.link->base;
        link["id"] = saved.link->id;
        link["name"] = saved.link->name;
        link["key"] = saved.link->key;
        out["link"] = std::move(link);
    } else {
        out["link"] = nullptr;
    }
    // Running without asking is a choice for one run of the application; it is never kept.
    tc_agent::desk::Rules kept = saved.rules;
    kept.skip = false;
    auto rules = tc_agent::desk::write_json(kept);
    if (!rules) return std::unexpected(rules.error());
    out["rules"] = std::move(*rules);
    out["chosen"] = saved.chosen;
    return out;
}

}  // namespace

std::expected<std::string, std::string> write_saved(const Saved& saved) {
    auto value = record(saved);
    if (!value) return std::unexpected(value.error());
    std::string text;
    text.reserve(128);
    try {
        text = value->dump(2, ' ', false, ordered::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return text;
}

std::expected<Saved, std::string> read_saved(std::string_view text) {
    auto value = tc_agent::util::parse_strict(text);
    if (!value) return std::unexpected(value.error().message());
    return read_record(*value);
}

}  // namespace tallowcreek_desktop_lib::desk
