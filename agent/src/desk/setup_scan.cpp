/*
 * Walks the desk's open roots breadth first and gathers a row for each file of a wanted type, and
 * for each whose name marks it as secret, reading names and metadata but no file contents. The
 * free scan does the walk with a clock and a row limit passed in; Desk::scan calls it with the
 * steady clock and the usual limit. Folders wait in a queue, and each is opened, listed, judged as
 * a project or not, and then either counted and left or read entry by entry. write_json turns the
 * finished result into JSON.
 */
#include "tc_agent/desk/setup_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include "tc_agent/desk/listing.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/home.hpp"
#include "tc_agent/util/unicode.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 17> setup_types = {"xlsx", "xlsm", "csv",  "tsv", "pdf", "docx",
                                                          "eml",  "txt",  "md",   "text", "jpg", "jpeg",
                                                          "png",  "webp", "gif",  "heic", "heif"};
constexpr std::array<std::string_view, 9> packages = {"app",       "logicx",       "tvlibrary",
                                                      "fcpbundle", "framework",    "xcodeproj",
                                                      "musiclibrary", "photoslibrary", "imovielibrary"};
// Compared with lower-cased names, so these must stay in lower case: "Cargo.toml" on disk matches
// "cargo.toml" here.
constexpr std::array<std::string_view, 7> project_marks = {".git",         "go.mod",        "pom.xml",
                                                           "cargo.toml",   "package.json",  "composer.json",
                                                           "pyproject.toml"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Lists a folder and leaves it open for the caller: dir owns the stream, and descriptor is the
// same open folder, usable only while dir lives. Nothing is returned when the folder can't be
// opened.
std::optional<std::vector<std::string>> names_in(const fs::path& folder, int& descriptor, util::Dir& dir) {
    auto opened = paths::reach(folder, O_RDONLY | O_DIRECTORY);
    if (!opened) return std::nullopt;
    dir.reset(::fdopendir(opened->fd.get()));
    if (!dir) return std::nullopt;
    // A successful fdopendir takes over the descriptor, so it is released only now; released
    // earlier, it would leak on failure, and never released, it would be closed twice.
    descriptor = opened->fd.release();
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    // readdir promises no order; sorting makes the walk repeatable, which matters when a limit
    // cuts it short.
    std::sort(names.begin(), names.end());
    return names;
}

bool is_project(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        auto lower = util::lower(name);
        return one_of(project_marks, lower) || lower.ends_with(".sln");
    });
}

// Where projects are never looked for: the opened roots, the home folder with every folder
// above it, and the three usual folders of the home.
struct Exempt {
    std::vector<fs::path> roots;
    std::optional<fs::path> home;

    // Without this exemption a home folder that holds a .git would count as one project and
    // nothing beneath it would be listed.
    bool operator()(const fs::path& folder) const {
        for (const auto& root : roots)
            if (paths::same_path(root, folder)) return true;
        if (!home) return false;
        // The home comes first because the question is whether it begins with the folder: for
        // /home/user, both /home and /home/user pass, while /home/user/code does not.
        if (paths::exact_starts_with(*home, folder)) return true;
        for (const char* usual : {"Desktop", "Documents", "Downloads"})
            if (paths::same_path(*home / usual, folder)) return true;
        return false;
    }
};

}  // namespace

bool setup_type(std::string_view lower_ext) { return one_of(setup_types, lower_ext); }

// The ordered JSON type keeps the keys in the order they are set here.
nlohmann::ordered_json write_json(const Scan& scan) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& row : scan.files) {
        nlohmann::ordered_json item;
        item["path"] = row.path;
        item["bytes"] = row.bytes;
        item["changed"] = row.changed;
        item["shut"] = row.shut;
        files.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["files"] = std::move(files);
    out["folders"] = scan.folders;
    out["seen"] = scan.seen;
    out["closed"] = scan.closed;
    out["projects"] = scan.projects;
    out["more"] = scan.more;
    return out;
}

Scan scan(const Desk& desk, const ScanClock& now, std::size_t most_rows) {
    Scan out;
    auto roots = desk.open_roots();
    std::deque<fs::path> queue(roots.begin(), roots.end());
    std::set<fs::path> seen_folders;
    const auto start = now();
    Exempt exempt{roots, std::nullopt};
    if (auto home = util::home_folder())
        if (auto canonical = paths::canonical(*home)) exempt.home = std::move(*canonical);

    while (!queue.empty()) {
        fs::path folder = std::move(queue.front());
        queue.pop_front();
        // Roots may overlap, so a folder can be queued twice; the second time it is dropped before
        // it is counted.
        if (!seen_folders.insert(folder).second) continue;
        if (!desk.cover(folder)) continue;
        // The clock is read once per folder, so a large folder is finished even when the time runs
        // out inside it. The rows found so far are kept, and more tells that the walk stopped
        // early.
        if (now() - start > longest_scan) {
            out.more = true;
            return out;
        }
        // Declared inside the loop so that each folder is closed before the next is opened,
        // however long the queue grows.
        int descriptor = -1;
        util::Dir dir;
        auto names = names_in(folder, descriptor, dir);
        if (!names) {
            ++out.closed;
            continue;
        }
        // A project counts once and not among the folders, and since its subfolders are never
        // queued, nothing below it is visited.
        if (!exempt(folder) && is_project(*names)) {
            ++out.projects;
            continue;
        }
        ++out.folders;
        for (const auto& name : *names) {
            // Hidden entries are passed over only here, after the project test, which needs to see
            // names such as .git.
            if (name.starts_with('.') || name.starts_with("~$")) continue;
            struct stat st {};
            // Looked up relative to the open folder, and without following a link, so the test
            // below sees the link itself. An entry that vanished since the listing is skipped.
            if (::fstatat(descriptor, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Skipping links keeps the walk inside the real tree and out of loops.
            if (S_ISLNK(st.st_mode)) continue;
            if (S_ISDIR(st.st_mode)) {
                auto lower = util::lower(name);
                if (one_of(packages, secrets::ext(name)) || skip_dir(name) || lower == "applications" ||
                    lower == "appdata")
                    continue;
                queue.push_back(folder / name);
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
            // Counts regular files before the type test, so seen can be larger than the number of
            // rows.
            ++out.seen;
            // A secret name gets a row whatever its extension, marked shut.
            bool shut = secrets::by_name(name);
            if (!shut && !setup_type(secrets::ext(name))) continue;
            // Tested before adding, so more is set only when a further row exists: with a limit of
            // 2, two matching files leave it false and a third sets it.
            if (out.files.size() >= most_rows) {
                out.more = true;
                return out;
            }
            out.files.push_back(ScanRow{short_(folder / name), static_cast<std::uint64_t>(st.st_size),
                                        ms(st.st_mtim), shut});
        }
    }
    return out;
}

// The qualified name is needed because the member scan hides the free function inside the class.
Scan Desk::scan() const { return desk::scan(*this, [] { return std::chrono::steady_clock::now(); }, largest_scan); }

}  // namespace tc_agent::desk
