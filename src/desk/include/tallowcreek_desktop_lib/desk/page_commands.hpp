#pragma once

// The commands of the Computer access page: the view it polls, choosing folders, saving the
// person's choice and taking back one "always" answer.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/folder_chooser.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"
#include "tc_agent/desk/vocab.hpp"

namespace tallowcreek_desktop_lib::desk {

using PageAnswer = std::expected<nlohmann::json, std::string>;

// The argument "picked" of desk_save.
struct Picked {
    std::vector<tc_agent::desk::FolderGrant> folders;
    std::optional<tc_agent::desk::Level> whole;
    bool skip = false;
};

// An object with "folders", "skip" and an optional "whole", or the list of the three;
// the error is the reader's message.
std::expected<Picked, std::string> read_picked(const nlohmann::json& value);

// Shows the system's folder chooser and gives the receiving end of its answer.
using Chooser = std::function<platform::FolderReceiver(platform::FolderRequest)>;

inline constexpr std::string_view access_off = "An owner has turned computer access off for you.";
inline constexpr std::string_view whole_not_allowed =
    "Only folders you pick can be opened. An owner can allow the whole computer.";
inline constexpr std::string_view skip_not_allowed = "An owner has to allow running without asking.";

// Main thread: what the page shows. `night` is the shell's night flag.
PageAnswer desk_view(const Station& station, bool night);
// Blocking: the chosen folders as {"name", "path"}; nothing is stored.
PageAnswer desk_pick(const Chooser& choose);
// Blocking: applies the choice, saves it, logs it, tells the company log, closes the window.
PageAnswer desk_save(const Host& host, const Station& station, const nlohmann::json& picked);
// Blocking: drops the always answer at `index` (an index past the end changes nothing).
PageAnswer desk_forget(const Host& host, const Station& station, std::uint64_t index);

// The company-log line of a saved choice.
std::string opened_line(const std::optional<tc_agent::desk::Level>& whole,
                        const std::vector<tc_agent::desk::FolderGrant>& folders);

}  // namespace tallowcreek_desktop_lib::desk
