#pragma once

// The pieces of Desk::run, one per kind of tool, shared between its source files.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tc_agent/desk/desk.hpp"

namespace tc_agent::desk::carry {

// A path as an answer writes it: its full text, made valid UTF-8 so the answer can always be
// written out.
std::string text_of(const std::filesystem::path& path);

// Writes all of `bytes` and flushes them to the disk.
std::error_code write_durably(int fd, std::string_view bytes);

// Flushes the names of a folder opened for search after an act that is already done: a
// failure is told on standard error, never answered as if the act had not happened.
void settle(int folder, int on_same_fs = -1);

// The replacing write and the edit: earlier version kept, new text swapped in.
Result<nlohmann::json> edit(const Desk& desk, const Call& call, const Plan& approved, const Plan& plan);

// list, find, copy, move and delete.
Result<nlohmann::json> transfer(const Desk& desk, const Call& call, const Plan& plan, const std::atomic<bool>& cancel);

}  // namespace tc_agent::desk::carry
