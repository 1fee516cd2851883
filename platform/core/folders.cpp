/*
 * Works out the user's folders by the XDG rules: an absolute path in the matching variable wins,
 * otherwise a fixed path below the home folder is used. The data, config and cache folders share
 * base(), which appends the application identifier, while download() reads the user's
 * user-dirs.dirs. Paths are only computed here; no folder is created or checked for existence.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform::folders {
namespace {

namespace fs = std::filesystem;

// An XDG variable counts only when it holds an absolute path; anything else is to be
// ignored, as the base-directory rules say.
std::optional<fs::path> xdg(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

Expected<fs::path> base(const char* variable, const char* fallback, std::string_view identifier) {
    // The identifier must stay a single path component: "a/b" would nest folders and ".." would
    // climb out of the base.
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
        identifier == "..")
        return std::unexpected("The application identifier \"" + std::string(identifier) + "\" is not a folder name.");
    // The home folder is looked up only when the variable does not decide, so a missing home is no
    // error before that.
    if (auto set = xdg(variable)) return *set / identifier;
    auto home_folder = home();
    if (!home_folder) return std::unexpected(home_folder.error());
    return *home_folder / fallback / identifier;
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only "$HOME/" and
// absolute paths are allowed there; backslash escapes the next character.
std::optional<fs::path> user_dir_line(const std::string& line, const fs::path& home_folder) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The key includes the opening quote, so comments, other folders' lines and unquoted values
    // all drop out here.
    if (!text.starts_with(key)) return std::nullopt;
    text.remove_prefix(key.size());
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Taking the escaped character at once keeps an escaped quote from closing the value:
        // a\"b" is read as a"b.
        if (text[i] == '\\' && i + 1 < text.size()) {
            value += text[++i];
            continue;
        }
        if (text[i] == '"') {
            closed = true;
            break;
        }
        value += text[i];
    }
    if (!closed) return std::nullopt;
    if (value.starts_with("$HOME")) {
        // Five characters are "$HOME"; what follows must be empty or start with a slash, so
        // "$HOMEDIR/x" is refused. The slashes are then stripped because joining an absolute path
        // would throw home_folder away.
        std::string rest = value.substr(5);
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        // "$HOME/" alone means the home folder itself, which is no download folder.
        if (rest.empty()) return std::nullopt;
        return home_folder / rest;
    }
    if (value.empty() || value.front() != '/') return std::nullopt;
    return fs::path(value);
}

}  // namespace

Expected<fs::path> home() {
    if (const char* value = std::getenv("HOME"); value && *value) return fs::path(value);
    // sysconf may answer -1 for "no fixed size", hence the fallback size. The entry's strings
    // point into the buffer, so the result is copied into a path before the buffer goes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::unexpected("The home folder could not be found.");
}

Expected<fs::path> data(std::string_view identifier) { return base("XDG_DATA_HOME", ".local/share", identifier); }
Expected<fs::path> config(std::string_view identifier) { return base("XDG_CONFIG_HOME", ".config", identifier); }
Expected<fs::path> cache(std::string_view identifier) { return base("XDG_CACHE_HOME", ".cache", identifier); }

Expected<fs::path> download() {
    auto home_folder = home();
    if (!home_folder) return std::unexpected(home_folder.error());
    fs::path dirs = xdg("XDG_CONFIG_HOME").value_or(*home_folder / ".config") / "user-dirs.dirs";
    // A file that cannot be opened simply yields no lines, which leads to "Downloads" below the
    // home folder. A line that is refused does not undo an earlier good one.
    std::ifstream in(dirs);
    std::optional<fs::path> chosen;
    for (std::string line; std::getline(in, line);)
        if (auto dir = user_dir_line(line, *home_folder)) chosen = dir;  // the last line wins
    return chosen.value_or(*home_folder / "Downloads");
}

}  // namespace platform::folders
