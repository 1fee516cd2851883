#pragma once

#include <filesystem>
#include <vector>

namespace tc_agent::command {

// The folders of one command run, all canonical.
struct Fence {
    std::filesystem::path folder;               // working folder: readable and writable
    std::vector<std::filesystem::path> roots;   // every opened root: readable
    std::vector<std::filesystem::path> lower;   // roots below full access inside `folder`: not writable
    std::vector<std::filesystem::path> never;   // the person's blocked folders: neither
};

}  // namespace tc_agent::command
