#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tc_agent/desk/vocab.hpp"

namespace tc_agent::policy {

struct ResolvedFolder {
    std::string name;  // shown for the folder
    std::filesystem::path path;  // canonical
    desk::Level level = desk::Level::look;
};

// What one grant of folders allows the set-up reader.
struct ResolvedPolicy {
    std::vector<ResolvedFolder> folders;
    std::vector<std::filesystem::path> blocked;  // refused even inside a granted folder
    std::vector<std::string> extensions;         // lower case, no dot; "" for a name without one
    std::uint64_t max_bytes = 0;
};

// A short phrase for a failed resolution or metadata read, in the refusal's own words.
std::string plain_io(std::error_code error);

}  // namespace tc_agent::policy
