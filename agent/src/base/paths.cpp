/*
 * Decides whether a path may be used under the policy, and opens it so that the thing opened is
 * the thing that was approved. `check` tests the names as typed, resolves links, and then judges
 * only the resolved path: system folders first, then blocked folders, then the shared ones.
 * `reopen` takes such a resolved path later and refuses it if a link has since come into it. Paths
 * are compared by whole components throughout, ignoring case where a match refuses and exactly
 * where a match grants or exempts.
 */
#include "tc_agent/paths/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "tc_agent/util/home.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::paths {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// The component that carries a NUL byte, for the refusal; such a path never reaches the system.
Denied nul_refusal(const fs::path& path) {
    for (const auto& component : components(path))
        if (component.find('\0') != std::string::npos) return Denied::bad_name(util::lossy_utf8(component));
    return Denied::bad_name(util::lossy_utf8(path.native()));
}

// Only as many components as a comparison needs: deep paths are compared often, and
// splitting all of them each time makes a walk quadratic in its depth.
std::vector<std::string> first_components(const fs::path& path, std::size_t limit) {
    const std::string& text = path.native();
    std::vector<std::string> out;
    std::size_t at = 0;
    if (!text.empty() && text.front() == '/') {
        out.emplace_back("/");
        at = 1;
    }
    while (at <= text.size() && out.size() < limit) {
        auto end = text.find('/', at);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(at, end - at);
        // Empty pieces and "." are dropped, except a "." that opens a relative path: "./a//b/."
        // gives ".", "a", "b", while "/./a" gives "/", "a". A ".." is kept, for the caller to deal
        // with.
        bool first_of_relative = out.empty() && at == 0;
        if (!piece.empty() && (piece != "." || first_of_relative)) out.push_back(std::move(piece));
        at = end + 1;
    }
    return out;
}

// Compares component by component, so "/home/me2" isn't under "/home/me" as it would be by plain
// text. A path counts as under itself, and an empty prefix matches everything.
template <class Same>
bool starts_with(const fs::path& path, const fs::path& prefix, Same same) {
    auto want = components(prefix);
    auto have = first_components(path, want.size());
    if (want.size() > have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!same(have[i], want[i])) return false;
    return true;
}

bool same_folded(const std::string& a, const std::string& b) {
    // Spares the decoding and case folding for names that are already equal, the usual case.
    if (a == b) return true;
    return util::lower(util::lossy_utf8(a)) == util::lower(util::lossy_utf8(b));
}

bool same_exact(const std::string& a, const std::string& b) { return a == b; }

// The home folder as given and, when it differs, as resolved: a HOME reached through a
// link must shut the same folders as the one it leads to.
std::vector<fs::path> home_forms() {
    auto home = util::home_folder();
    if (!home) return {};
    std::vector<fs::path> forms{fs::path(*home)};
    // A home that can't be resolved is still used in the form given.
    if (auto resolved = paths::canonical(forms.front()); resolved && !same_path(*resolved, forms.front()))
        forms.push_back(*resolved);
    return forms;
}

std::vector<fs::path> cloud_folders_of(const fs::path& home) {
    return {home / "Library/CloudStorage", home / "Library/Mobile Documents/com~apple~CloudDocs"};
}

// Exceptions to a refusal compare exactly: here `/home/ME` is not the folder `/home/me`.
bool under_any(const fs::path& path, const std::vector<fs::path>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return exact_starts_with(path, f); });
}

bool is_trash_name(std::string_view component) {
    auto text = util::ascii_lower(util::lossy_utf8(component));
    return text == ".trash" || text == ".trashes" || text == "$recycle.bin" || text.starts_with(".trash-");
}

// Looks at every name of the path without splitting it into strings: this runs for each
// entry of a walk, however deep.
bool any_trash_component(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        auto name = text.substr(at, end - at);
        // Each trash name starts with "." or "$", so this cheap look skips the decoding for nearly
        // all names. A new trash name with another first character would have to be added here
        // too.
        if (!name.empty() && (name[0] == '.' || name[0] == '$') && is_trash_name(name)) return true;
        at = end + 1;
    }
    return false;
}

// The folders that belong to the system (the first eight) or to no one person here.
constexpr std::array fixed_system_folders{
    "/System", "/Library", "/usr",  "/bin",  "/sbin", "/etc", "/private/etc", "/Applications",
    "/boot",   "/dev",     "/proc", "/root", "/run",  "/sys", "/var",         "/lib",
    "/lib64",  "/opt",     "/snap",
};

// Where people's home folders live; a home elsewhere adds its own parent.
constexpr std::array home_parents{"/Users", "/home"};

// An entry of the fixed list that still lets the path through: the person's own mounted
// volumes live under /run, and root's home is /root.
bool exempt_from(std::string_view folder, const fs::path& path, const std::vector<fs::path>& homes) {
    // For the user "me", "/run/media/me/disk" passes and "/run/media/other" doesn't. With no user
    // name known, all of /run stays shut.
    if (folder == "/run") {
        auto user = util::user_name();
        return user && exact_starts_with(path, fs::path("/run/media") / *user);
    }
    if (folder == "/root") return under_any(path, homes);
    return false;
}

bool in_someone_elses_home(const fs::path& path, const std::vector<fs::path>& homes) {
    // Must come first, as the person's own home also lies under one of the parents below. With no
    // home known, nothing is exempt here.
    if (under_any(path, homes)) return false;
    std::vector<fs::path> parents(home_parents.begin(), home_parents.end());
    for (const auto& home : homes) {
        auto parent = home.parent_path();
        // A home such as "/root" has "/" as its parent; adding that would make each top-level
        // folder look like another person's home.
        if (components(parent).size() >= 2) parents.push_back(parent);
    }
    for (const auto& parent : parents) {
        if (!norm_starts_with(path, parent)) continue;
        auto depth = components(parent).size();
        auto have = first_components(path, depth + 1);
        // The parent itself, such as "/home", belongs to nobody and isn't refused here.
        if (have.size() <= depth) continue;
        // For "/home/anna/x" the parent has two components, "/" and "home", so index 2 holds
        // "anna", the name of the home.
        auto next = util::ascii_lower(util::lossy_utf8(have[depth]));
        if (next == "shared" || next == "public") continue;
        return true;
    }
    return false;
}

// Looks only at the name directly below the home: "/home/me/.config/x" is hidden,
// "/home/me/work/.git" is not.
bool hidden_in_home(const fs::path& path, const std::vector<fs::path>& homes) {
    for (const auto& home : homes) {
        if (!norm_starts_with(path, home)) continue;
        auto depth = components(home).size();
        auto have = first_components(path, depth + 1);
        if (have.size() > depth && have[depth].starts_with('.')) return true;
    }
    return false;
}

std::string extension_of(const std::string& name) {
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file rather than an extension, so ".bashrc" has none;
    // "a.tar.GZ" gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return util::ascii_lower(util::lossy_utf8(std::string_view(name).substr(dot + 1)));
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ", ";
        out += w;
    }
    return out;
}

}  // namespace

std::vector<std::string> components(const fs::path& path) { return first_components(path, SIZE_MAX); }

fs::path from_components(const std::vector<std::string>& parts) {
    std::string text;
    bool separate = false;
    for (const auto& part : parts) {
        // The root brings its own slash, so "/", "home", "me" joins to "/home/me" and not
        // "//home/me".
        if (part == "/") {
            text.assign(1, '/');
            separate = false;
            continue;
        }
        if (separate) text.push_back('/');
        text.append(part);
        separate = true;
    }
    return fs::path(std::move(text));
}

std::optional<std::string> last_name(const fs::path& path) {
    auto parts = components(path);
    // The root has no name of its own, and neither has an empty path.
    if (parts.empty() || parts.back() == "/") return std::nullopt;
    return parts.back();
}

std::optional<fs::path> parent_of(const fs::path& path) {
    auto parts = components(path);
    // "/a" gives "/", but "/" and the lone relative name "a" have no parent to give.
    if (parts.size() < 2) return std::nullopt;
    parts.pop_back();
    return from_components(parts);
}

bool norm_starts_with(const fs::path& path, const fs::path& prefix) { return starts_with(path, prefix, same_folded); }

// For grants and exemptions: on a file system that tells case apart, ignoring it would open a
// different folder from the one named.
bool exact_starts_with(const fs::path& path, const fs::path& prefix) { return starts_with(path, prefix, same_exact); }

// Doubled and trailing slashes make no difference, so "/a//b/" equals "/a/b", but case does.
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

Result<void> refuse_nul(const fs::path& path) {
    if (has_nul(path)) return std::unexpected(nul_refusal(path));
    return {};
}

Result<void> check_name(std::string_view raw) {
    std::string name = util::lossy_utf8(raw);
    auto refuse = [&] { return std::unexpected(Denied::bad_name(name)); };
    for (unsigned char c : name) {
        if (c < 0x20) return refuse();
        switch (c) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '|': return refuse();
        default: break;
        }
    }
    // Windows drops trailing dots and spaces, so such a name would end up meaning another file.
    if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return refuse();
    // Windows reserves device names whatever extension follows, so the stem ends at the first dot:
    // "nul.tar.gz" gives "NUL", and "con .txt" gives "CON" once trimmed.
    std::string stem = util::ascii_upper(util::trim_white_end(std::string_view(name).substr(0, name.find('.'))));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return refuse();
    // Matches COM0 to COM9 and LPT0 to LPT9; "COM10" has five characters and passes.
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9')
        return refuse();
    return {};
}

Result<fs::path> canonical(const fs::path& path) {
    if (has_nul(path)) return std::unexpected(nul_refusal(path));
    // Given a null buffer, `realpath` allocates the result with `malloc`, so it has to be released
    // with `free`.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        auto error = last_error();
        if (error == std::errc::no_such_file_or_directory) return std::unexpected(Denied::not_found());
        return std::unexpected(Denied::say(policy::plain_io(error)));
    }
    return fs::path(resolved.get());
}

// Expects a path already resolved, such as the one `check` returns. It opens first and compares
// afterwards, so the checks apply to a descriptor already held, which then passes to the caller.
Result<util::Opened> reopen(const fs::path& path, int flags) {
    if (has_nul(path)) return std::unexpected(nul_refusal(path));
    auto opened = util::open_nofollow(path.native(), flags);
    if (!opened) {
        if (opened.error() == std::errc::too_many_symbolic_link_levels) return std::unexpected(Denied::not_shared());
        if (opened.error() == std::errc::no_such_file_or_directory) return std::unexpected(Denied::not_found());
        return std::unexpected(Denied::say(policy::plain_io(opened.error())));
    }
    // With O_PATH, O_NOFOLLOW doesn't fail on a link but opens the link itself, so it has to be
    // recognised here.
    if (S_ISLNK(opened->st.st_mode)) return std::unexpected(Denied::not_shared());
    auto resolved = paths::canonical(path);
    if (!resolved) return std::unexpected(resolved.error());
    // O_NOFOLLOW guards only the last name; a link in a folder further up shows as a resolved path
    // that differs from the one given.
    if (!same_path(*resolved, path)) return std::unexpected(Denied::not_shared());
    // The name may have been swapped after it was opened; what was opened must be what the
    // name now stands for.
    struct stat now {};
    if (::stat(resolved->c_str(), &now) != 0 || now.st_dev != opened->st.st_dev || now.st_ino != opened->st.st_ino)
        return std::unexpected(Denied::not_shared());
    return std::move(*opened);
}

Result<void> reopen_matches(const fs::path& path) {
    // O_PATH gets a descriptor for comparing without opening the contents, so no read permission
    // on the file itself is needed. It closes on return.
    auto opened = reopen(path, O_PATH);
    if (!opened) return std::unexpected(opened.error());
    return {};
}

std::vector<fs::path> cloud_folders() {
    auto home = util::home_folder();
    if (!home) return {};
    return cloud_folders_of(fs::path(*home));
}

bool is_system_folder(const fs::path& path) {
    // Comes before the cloud exemption, so a trash folder inside a cloud folder is refused as
    // well.
    if (any_trash_component(path.native())) return true;

    auto homes = home_forms();
    // Cloud folders lie inside the home's Library, which is refused further down, so they have to
    // be let through before that test.
    for (const auto& home : homes)
        if (under_any(path, cloud_folders_of(home))) return false;

    for (std::string_view folder : fixed_system_folders)
        if (norm_starts_with(path, fs::path(folder)) && !exempt_from(folder, path, homes)) return true;
    for (const auto& home : homes)
        if (norm_starts_with(path, home / "Library") || norm_starts_with(path, home / ".ssh")) return true;

    if (in_someone_elses_home(path, homes)) return true;
    return hidden_in_home(path, homes);
}

Result<Checked> check(const policy::ResolvedPolicy& policy, const fs::path& path, bool want_file) {
    if (path.empty() || path.native().front() != '/') return std::unexpected(Denied::not_absolute());
    for (const auto& component : components(path)) {
        if (component == "/") continue;
        // `check_name` would also refuse "..", for its final dot, but would call it a bad name;
        // testing it first gives the refusal that fits.
        if (component == "..") return std::unexpected(Denied::not_shared());
        if (auto named = check_name(component); !named) return std::unexpected(named.error());
    }
    // From here on only the resolved path counts, so a link is judged by where it leads. Resolving
    // also means the path must already exist.
    auto resolved = paths::canonical(path);
    if (!resolved) return std::unexpected(resolved.error());
    if (is_system_folder(*resolved)) return std::unexpected(Denied::system_folder());
    // Tested before the grants, so a blocked folder stays shut even inside a shared one.
    for (const auto& blocked : policy.blocked)
        if (norm_starts_with(*resolved, blocked)) return std::unexpected(Denied::blocked());

    const policy::ResolvedFolder* granted = nullptr;
    std::size_t depth = 0;
    for (const auto& folder : policy.folders) {
        if (!exact_starts_with(*resolved, folder.path)) continue;
        auto size = components(folder.path).size();
        // The deepest shared folder wins: with "/data" and "/data/team" both listed,
        // "/data/team/a.txt" takes the name and level of the second. Of two entries for the same
        // folder, the later wins.
        if (granted == nullptr || size >= depth) {
            granted = &folder;
            depth = size;
        }
    }
    if (granted == nullptr) return std::unexpected(Denied::not_shared());

    struct stat st {};
    if (want_file) {
        // Taken from the resolved name, so a link "a.txt" that leads to "b.exe" counts as "exe".
        // The result is in lower case without the dot, and the policy's entries must be written
        // that way to match.
        auto extension = extension_of(resolved->filename().native());
        if (std::find(policy.extensions.begin(), policy.extensions.end(), extension) == policy.extensions.end())
            return std::unexpected(Denied::wrong_type(joined(policy.extensions)));
        if (::stat(resolved->c_str(), &st) != 0) return std::unexpected(Denied::say(policy::plain_io(last_error())));
        if (!S_ISREG(st.st_mode)) return std::unexpected(Denied::not_file());
        auto size = static_cast<std::uint64_t>(st.st_size);
        // A file of exactly `max_bytes` is still allowed.
        if (size > policy.max_bytes) return std::unexpected(Denied::too_big_bytes(size, policy.max_bytes));
    } else if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected(Denied::not_folder());
    }
    // Hands back the resolved path rather than the one typed, as `reopen` refuses a path that
    // still goes through a link.
    return Checked{*resolved, granted->name, granted->level};
}

}  // namespace tc_agent::paths
