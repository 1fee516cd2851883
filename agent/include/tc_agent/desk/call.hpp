#pragma once

// One request of the assistant, read from the JSON value the web service sent.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tc_agent::desk {

namespace call {

// Paths stay as the assistant wrote them; nothing is resolved while a call is read.
struct List {
    std::string path;
};
struct Find {
    std::string path;
    std::string name;  // words the name must contain, in any case
    std::string text;  // a phrase a line must contain, in any case
};
struct Read {
    std::string path;
    std::uint64_t from = 0;  // character position where the page begins
};
struct Write {
    std::string path;
    std::string content;
    bool replace = false;  // replace an existing file instead of choosing a new name
};
struct Edit {
    std::string path;
    std::string old;
    std::string new_;  // "new" in JSON
};
struct Folder {
    std::string path;
};
struct Copy {
    std::string from;
    std::string to;
};
struct Move {
    std::string from;
    std::string to;
};
struct Delete {
    std::string path;
};
struct Run {
    std::string folder;
    std::string command;
    std::uint64_t seconds = 0;  // 0: the default limit
};

}  // namespace call

using Call = std::variant<call::List, call::Find, call::Read, call::Write, call::Edit, call::Folder, call::Copy,
                          call::Move, call::Delete, call::Run>;

// The tool name of a call: "list", "find", ..., "run".
std::string_view tool_name(const Call& call);

// Reads an object tagged by "tool" (or an array: the tool name, then the fields in order).
// The error is the reader's message, shown after "That step can't be read: ".
std::expected<Call, std::string> read_call(const nlohmann::json& value);
std::expected<Call, std::string> read_call(const nlohmann::ordered_json& value);

}  // namespace tc_agent::desk
