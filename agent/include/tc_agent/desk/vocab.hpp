#pragma once

// The words in which the person's choices, the owner's limits and the assistant's actions
// are told everywhere: levels, kinds of action, grants, "always" answers, rules and limits,
// with their JSON forms.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tc_agent::desk {

// How far the assistant may go in a folder; compared by this order.
enum class Level : std::uint8_t { look, change, full };

// The kind of an action the person is asked about; no order of its own.
enum class Kind : std::uint8_t { look, change, delete_, run };

// The lower of two levels: the person's level in a folder capped by the owner's.
constexpr Level lower(Level a, Level b) { return a < b ? a : b; }

// "look", "change", "full"
std::string_view word(Level level);
// "look", "change", "delete", "run"
std::string_view word(Kind kind);
// "Look only", "Look and change", "Full access"
std::string_view display_name(Level level);

struct FolderGrant {
    std::filesystem::path root;  // as picked; resolved each time it is used
    Level level = Level::look;

    friend bool operator==(const FolderGrant&, const FolderGrant&) = default;
};

struct Always {
    std::filesystem::path root;
    Kind kind = Kind::look;
    std::optional<std::string> command;  // the command allowed, for a run

    friend bool operator==(const Always&, const Always&) = default;
};

// The person's own choices, kept in computer.json. The default value is the starting state.
struct Rules {
    std::vector<FolderGrant> folders;
    std::optional<Level> whole;  // the whole computer opened at this level
    std::vector<std::filesystem::path> never;
    bool skip = false;  // run without asking, when the owner allows it
    std::vector<Always> always;

    friend bool operator==(const Rules&, const Rules&) = default;
};

// What an owner allows this person. The default value (no level) means computer access is off.
struct Limits {
    std::optional<Level> level;
    bool may_skip = false;
    bool whole = false;

    friend bool operator==(const Limits&, const Limits&) = default;
};

// Writing keeps the field order of computer.json. It fails only when a path is not valid
// UTF-8, which JSON cannot carry; the error names the path's field.
using WriteResult = std::expected<nlohmann::ordered_json, std::string>;

nlohmann::ordered_json write_json(Level level);
nlohmann::ordered_json write_json(std::optional<Level> level);
nlohmann::ordered_json write_json(Kind kind);
WriteResult write_json(const FolderGrant& grant);
WriteResult write_json(const Always& always);
WriteResult write_json(const Rules& rules);
nlohmann::ordered_json write_json(const Limits& limits);

// Reading gives the value or the reader's message, such as "missing field `root`",
// "unknown variant `Look`, expected one of `look`, `change`, `full`",
// "invalid type: integer `5`, expected a string" or, from text, "duplicate field `x`"
// with the place in the text.
template <class T>
using ReadResult = std::expected<T, std::string>;

// From a value that was already parsed (strictly, when duplicates matter).
ReadResult<Level> read_level(const nlohmann::ordered_json& value);
ReadResult<std::optional<Level>> read_optional_level(const nlohmann::ordered_json& value);
ReadResult<Kind> read_kind(const nlohmann::ordered_json& value);
ReadResult<FolderGrant> read_folder_grant(const nlohmann::ordered_json& value);
ReadResult<Always> read_always(const nlohmann::ordered_json& value);
ReadResult<Rules> read_rules(const nlohmann::ordered_json& value);
ReadResult<Limits> read_limits(const nlohmann::ordered_json& value);

// From JSON text, parsed strictly: a member named twice in one object is refused.
ReadResult<FolderGrant> parse_folder_grant(std::string_view text);
ReadResult<Always> parse_always(std::string_view text);
ReadResult<Rules> parse_rules(std::string_view text);
ReadResult<Limits> parse_limits(std::string_view text);

}  // namespace tc_agent::desk
