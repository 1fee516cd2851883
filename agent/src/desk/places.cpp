#include <sys/stat.h>

#include <algorithm>

#include "tc_agent/desk/desk.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/home.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using paths::Denied;

namespace {

// Something is there, a dangling link included.
bool taken(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<fs::path> landing(const fs::path& path) {
    if (auto clean = paths::refuse_nul(path); !clean) return std::unexpected(clean.error());
    std::vector<std::string> new_names;
    fs::path at = path;
    while (!taken(at)) {
        auto name = paths::last_name(at);
        auto parent = paths::parent_of(at);
        if (!name || !parent) return std::unexpected(Denied::not_found());
        new_names.push_back(std::move(*name));
        at = std::move(*parent);
    }
    auto resolved = paths::canonical(at);
    if (!resolved) return std::unexpected(resolved.error());
    if (!new_names.empty() && !is_folder(*resolved)) return std::unexpected(Denied::not_folder());
    std::reverse(new_names.begin(), new_names.end());
    for (const auto& name : new_names) *resolved /= name;
    return std::move(*resolved);
}

Result<fs::path> free_name(const fs::path& path) {
    if (auto clean = paths::refuse_nul(path); !clean) return std::unexpected(clean.error());
    if (!taken(path)) return path;
    auto parent = paths::parent_of(path);
    auto name = paths::last_name(path);
    if (!parent || !name) return std::unexpected(Denied::not_shared());
    std::string stem = *name;
    std::string extension;
    if (auto dot = name->rfind('.'); dot != std::string::npos && dot != 0) {
        stem = name->substr(0, dot);
        extension = "." + util::lossy_utf8(std::string_view(*name).substr(dot + 1));
    }
    stem = util::lossy_utf8(stem);
    for (int i = 2; i <= 999; ++i) {
        auto candidate = *parent / (stem + " (" + std::to_string(i) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
    return std::unexpected(Denied::name_taken());
}

Result<void> still(const fs::path& path) {
    auto parent = paths::parent_of(path);
    if (!parent) return std::unexpected(Denied::not_shared());
    auto resolved = paths::canonical(*parent);
    if (!resolved) return std::unexpected(resolved.error());
    if (!paths::same_path(*resolved, *parent)) return std::unexpected(Denied::not_shared());
    return {};
}

std::string short_(const fs::path& path) {
    auto text = util::lossy_utf8(path.native());
    auto home = util::home_folder();
    if (!home) return text;
    auto resolved = paths::canonical(*home);
    if (!resolved || !paths::exact_starts_with(path, *resolved)) return text;
    auto parts = paths::components(path);
    auto depth = paths::components(*resolved).size();
    if (parts.size() == depth) return "~";
    std::string out = "~";
    for (std::size_t i = depth; i < parts.size(); ++i) out += "/" + util::lossy_utf8(parts[i]);
    return out;
}

std::string leaf(const fs::path& path) {
    auto name = paths::last_name(path);
    return util::lossy_utf8(name ? *name : path.native());
}

fs::path above(const fs::path& path) {
    auto parent = paths::parent_of(path);
    return parent ? *parent : path;
}

}  // namespace tc_agent::desk
