#pragma once

// The system's folder chooser. It runs on the main thread; whoever asked waits for the
// answer over a one-shot channel, so no thread holds anything while the person chooses.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.hpp"

namespace platform {

class App;

struct FolderRequest {
    std::string title;
    bool several = false;
    // The window the chooser belongs to, when one with this label is open.
    std::string parent_label;
    std::optional<std::filesystem::path> start;
};

// One chosen item: a local path, or why it is not one (a remote location, say).
using ChosenFolder = std::expected<std::filesystem::path, std::string>;
// Nothing when the person cancelled; else the chosen items in the chooser's order.
using FolderAnswer = std::optional<std::vector<ChosenFolder>>;
using FolderReceiver = OneShot<FolderAnswer>::Receiver;

// Shows the chooser from any thread. A chooser that cannot be shown closes the channel
// without an answer.
FolderReceiver choose_folders(App& app, FolderRequest request);

}  // namespace platform
