/*
 * Builds the PATH value of a run: the system folders first, then, when a home folder is known, the
 * tool folders and node versions inside it. A shell takes the first match, so a system program
 * wins over one of the same name in the home folder.
 */
#include "tc_agent/command/path_var.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "tc_agent/util/utf8.hpp"

namespace tc_agent::command {
namespace {

constexpr std::array<std::string_view, 6> system_folders = {
    "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin",
};

constexpr std::array<std::string_view, 6> tool_bins = {
    ".volta/bin", ".cargo/bin", ".bun/bin", ".deno/bin", ".pyenv/shims", ".rbenv/shims",
};

// The bin folder of every installed node version, newest version folder name first.
std::vector<std::filesystem::path> node_bins(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> bins;
    std::error_code error;
    // With an error code a missing folder does not throw; the loop is skipped and the list stays
    // empty.
    std::filesystem::directory_iterator it(home / ".nvm/versions/node", error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
        bins.push_back(it->path() / "bin");
    // A directory is listed in no fixed order, so sorting keeps PATH the same from run to run.
    std::sort(bins.begin(), bins.end());
    std::reverse(bins.begin(), bins.end());
    return bins;
}

}  // namespace

std::string path_var(const std::optional<std::filesystem::path>& home) {
    std::string value;
    auto add = [&value](std::string_view item) {
        if (!value.empty()) value += ':';
        value += util::lossy_utf8(item);
    };
    for (auto folder : system_folders) add(folder);
    if (!home) return value;
    for (auto bin : tool_bins) add((*home / bin).native());
    for (const auto& bin : node_bins(*home)) add(bin.native());
    return value;
}

}  // namespace tc_agent::command
