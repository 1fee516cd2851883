#pragma once

// The set-up reader's folder: the web application may read company files from one folder the
// person picks, without linking the computer. Its read-only grant lives until another
// folder is picked or the application ends; it is never saved.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/folder_chooser.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tc_agent/policy/policy.hpp"

namespace tallowcreek_desktop_lib::computer {

inline constexpr std::string_view chooser_closed = "The folder chooser closed unexpectedly.";
inline constexpr std::string_view pick_again =
    "Pick the folder again: the app was restarted or another folder was picked.";

class Grant {
public:
    std::optional<tc_agent::policy::ResolvedPolicy> get() const;
    void replace(tc_agent::policy::ResolvedPolicy policy);

private:
    mutable std::mutex mutex_;
    std::optional<tc_agent::policy::ResolvedPolicy> policy_;
};

using SetupAnswer = std::expected<nlohmann::json, std::string>;
using Chooser = std::function<platform::FolderReceiver(platform::FolderRequest)>;

// Where the chooser starts: HOME, else USERPROFILE when HOME is not set.
std::optional<std::filesystem::path> start_folder();

// Blocking: null when the person cancels (the grant stays), else
// {"name", "files": [{"rel", "bytes"}], "truncated"}.
SetupAnswer computer_pick(const desk::Host& host, Grant& grant, const Chooser& choose);
// One listed file's bytes as Base64, with its log line.
SetupAnswer computer_read(const desk::Host& host, const Grant& grant, std::string_view rel);

}  // namespace tallowcreek_desktop_lib::computer
