#include "tallowcreek_desktop_lib/settings.hpp"

#include "tc_agent/util/regular_file.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

#include <iostream>
#include <mutex>

namespace tallowcreek_desktop_lib {

std::optional<std::filesystem::path> setting_file(const ConfigFolder& folder, std::string_view key) {
    if (!folder) return std::nullopt;
    return *folder / std::string(key);
}

std::optional<std::string> read_setting(const ConfigFolder& folder, std::string_view key) {
    auto path = setting_file(folder, key);
    if (!path) return std::nullopt;
    auto text = tc_agent::util::read_regular(*path);
    if (!text || !tc_agent::util::is_valid_utf8(*text)) return std::nullopt;
    return std::string(tc_agent::util::trim_white(*text));
}

void write_setting(const ConfigFolder& folder, std::string_view key, std::string_view value) {
    auto path = setting_file(folder, key);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    // Writes of one setting share its fresh name, so they take turns.
    static std::mutex order;
    std::lock_guard turn(order);
    auto fresh = *folder / (std::string(key) + ".new");
    if (auto error = tc_agent::util::replace_file(*path, fresh, value, 0666))
        std::cerr << "Could not save " << key << " setting to " << path->string() << ": " << error.message() << "\n";
}

Workspace load_workspace(const ConfigFolder& folder) {
    const auto value = read_setting(folder, setting::workspace);
    if (value == "live") return Workspace::live;
    if (value == "demo") return Workspace::demo;
    return Workspace::unset;
}

}  // namespace tallowcreek_desktop_lib
