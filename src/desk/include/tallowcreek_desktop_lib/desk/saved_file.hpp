#pragma once

// computer.json: its one writer and its one reader.

#include <expected>
#include <string>
#include <string_view>

#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

// Two-space indentation, keys in field order, `[]` for empty lists, no newline at the end.
// Fails with the writer's message when a path is not valid UTF-8.
std::expected<std::string, std::string> write_saved(const Saved& saved);

// Accepts missing top-level keys, unknown keys and the list forms; refuses a key given twice,
// text that is not UTF-8 and anything else that is not a record, with the reader's message.
std::expected<Saved, std::string> read_saved(std::string_view text);

}  // namespace tallowcreek_desktop_lib::desk
