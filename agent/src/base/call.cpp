#include "tc_agent/desk/call.hpp"

#include <array>
#include <span>

#include "tc_agent/util/json_words.hpp"

namespace tc_agent::desk {
namespace {

namespace words = json_words;

enum class Type { text, boolean, number };

struct Field {
    const char* name;
    Type type;
    bool required;
};

// What was read for one field; defaults when the member is missing.
struct Slot {
    bool present = false;
    std::string text;
    bool flag = false;
    std::uint64_t number = 0;
};

struct Tool {
    const char* name;
    std::array<Field, 3> fields;
    std::size_t count;
    Call (*make)(std::span<Slot>);
};

constexpr Field text(const char* name, bool required = true) { return {name, Type::text, required}; }

const std::array<Tool, 10> tools{{
    {"list", {text("path")}, 1, [](std::span<Slot> s) -> Call { return call::List{std::move(s[0].text)}; }},
    {"find",
     {text("path"), text("name", false), text("text", false)},
     3,
     [](std::span<Slot> s) -> Call {
         return call::Find{std::move(s[0].text), std::move(s[1].text), std::move(s[2].text)};
     }},
    {"read",
     {text("path"), Field{"from", Type::number, false}},
     2,
     [](std::span<Slot> s) -> Call { return call::Read{std::move(s[0].text), s[1].number}; }},
    {"write",
     {text("path"), text("content"), Field{"replace", Type::boolean, false}},
     3,
     [](std::span<Slot> s) -> Call { return call::Write{std::move(s[0].text), std::move(s[1].text), s[2].flag}; }},
    {"edit",
     {text("path"), text("old"), text("new")},
     3,
     [](std::span<Slot> s) -> Call {
         return call::Edit{std::move(s[0].text), std::move(s[1].text), std::move(s[2].text)};
     }},
    {"folder", {text("path")}, 1, [](std::span<Slot> s) -> Call { return call::Folder{std::move(s[0].text)}; }},
    {"copy",
     {text("from"), text("to")},
     2,
     [](std::span<Slot> s) -> Call { return call::Copy{std::move(s[0].text), std::move(s[1].text)}; }},
    {"move",
     {text("from"), text("to")},
     2,
     [](std::span<Slot> s) -> Call { return call::Move{std::move(s[0].text), std::move(s[1].text)}; }},
    {"delete", {text("path")}, 1, [](std::span<Slot> s) -> Call { return call::Delete{std::move(s[0].text)}; }},
    {"run",
     {text("folder"), text("command"), Field{"seconds", Type::number, false}},
     3,
     [](std::span<Slot> s) -> Call { return call::Run{std::move(s[0].text), std::move(s[1].text), s[2].number}; }},
}};

std::string unknown_tool(std::string_view got) {
    return words::unknown_variant(got,
                                  {"list", "find", "read", "write", "edit", "folder", "copy", "move", "delete", "run"});
}

template <class J>
std::expected<const Tool*, std::string> find_tool(const J& name) {
    if (!name.is_string()) return std::unexpected(words::invalid_type(name, "variant identifier"));
    const auto& text = name.template get_ref<const std::string&>();
    for (const auto& tool : tools)
        if (text == tool.name) return &tool;
    return std::unexpected(unknown_tool(text));
}

template <class J>
std::optional<std::string> fill(const Field& field, const J& value, Slot& slot) {
    slot.present = true;
    switch (field.type) {
    case Type::text:
        if (!value.is_string()) return words::invalid_type(value, "a string");
        slot.text = value.template get<std::string>();
        return std::nullopt;
    case Type::boolean:
        if (!value.is_boolean()) return words::invalid_type(value, "a boolean");
        slot.flag = value.template get<bool>();
        return std::nullopt;
    case Type::number: return words::read_u64(value, slot.number);
    }
    return std::nullopt;
}

template <class J>
std::expected<Call, std::string> read_any(const J& value) {
    std::array<Slot, 3> slots{};
    const Tool* tool = nullptr;
    if (value.is_object()) {
        auto tag = value.find("tool");
        if (tag == value.end()) return std::unexpected(words::missing_field("tool"));
        auto found = find_tool(*tag);
        if (!found) return std::unexpected(found.error());
        tool = *found;
        // Members in the order they stand, so the first bad one is the one reported.
        for (auto member = value.begin(); member != value.end(); ++member) {
            for (std::size_t i = 0; i < tool->count; ++i) {
                if (member.key() != tool->fields[i].name) continue;
                if (auto error = fill(tool->fields[i], member.value(), slots[i])) return std::unexpected(*error);
            }
        }
    } else if (value.is_array()) {
        if (value.empty()) return std::unexpected(std::string("invalid length 0, expected a tool name"));
        auto found = find_tool(value.front());
        if (!found) return std::unexpected(found.error());
        tool = *found;
        if (value.size() > tool->count + 1)
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at most " +
                                   std::to_string(tool->count + 1) + " elements in sequence");
        for (std::size_t i = 0; i + 1 < value.size(); ++i)
            if (auto error = fill(tool->fields[i], value[i + 1], slots[i])) return std::unexpected(*error);
        for (std::size_t i = value.size() - 1; i < tool->count; ++i) {
            if (!tool->fields[i].required) continue;
            std::size_t needed = 1;
            for (std::size_t k = 0; k < tool->count; ++k) needed += tool->fields[k].required ? 1 : 0;
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at least " +
                                   std::to_string(needed) + " elements in sequence");
        }
    } else {
        return std::unexpected(words::invalid_type(value, "internally tagged enum Call"));
    }
    for (std::size_t i = 0; i < tool->count; ++i)
        if (tool->fields[i].required && !slots[i].present)
            return std::unexpected(words::missing_field(tool->fields[i].name));
    return tool->make(std::span<Slot>(slots.data(), tool->count));
}

}  // namespace

std::string_view tool_name(const Call& call) { return tools[call.index()].name; }

std::expected<Call, std::string> read_call(const nlohmann::json& value) { return read_any(value); }
std::expected<Call, std::string> read_call(const nlohmann::ordered_json& value) { return read_any(value); }

}  // namespace tc_agent::desk
