#pragma once

// The desk's access checks: is computer access on, is a path open to the assistant, at which
// level, and does anything on the way hold passwords or keys. A Desk is built afresh for each
// call and only read here; every check looks at the file system anew.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tc_agent/desk/call.hpp"
#include "tc_agent/desk/plan.hpp"
#include "tc_agent/desk/vocab.hpp"
#include "tc_agent/paths/denied.hpp"

namespace tc_agent::desk {

// A path that exists, resolved, with the root that opens it to the assistant.
struct Target {
    std::filesystem::path path;
    std::filesystem::path root;
};

// The root that covers a path and the level there (already capped by the owner's).
struct Covered {
    std::filesystem::path root;
    Level level = Level::look;
};

struct CopyCounts;  // tc_agent/desk/transfer.hpp
struct Scan;        // tc_agent/desk/setup_scan.hpp

struct Desk {
    Rules rules;                     // `never` also holds the application's own folders
    std::filesystem::path earlier;   // earlier versions of changed files
    std::filesystem::path scratch;   // scratch folder of command runs
    Limits limits;
    // Tests make every replacement fail with this error number where the new file is renamed
    // over the old one; 0 for the real rename.
    int swap_fault = 0;

    // given, then the path resolved and `need`; a link refused when changing.
    Result<Target> existing(std::string_view text, Level level) const;
    // The root that covers a resolved path, when its level there is at least `level`.
    Result<std::filesystem::path> need(const std::filesystem::path& path, Level level) const;
    // The heart of the checks: callers pass a resolved path.
    Result<Covered> cover(const std::filesystem::path& path) const;
    // The roots open to the assistant, in order, duplicates kept.
    std::vector<std::filesystem::path> open_roots() const;
    // Refuses when something below the folder is blocked or granted lower than `level`,
    // so the folder cannot be moved or deleted as a whole.
    Result<void> holds_shut(const std::filesystem::path& path, Level level) const;

    // Listing and search (tc_agent/desk/listing.hpp). `list` refuses only when the folder
    // itself cannot be read; `find` never refuses and stops early when `cancel` is set.
    Result<nlohmann::json> list(const std::filesystem::path& folder) const;
    nlohmann::json find(const std::vector<std::filesystem::path>& starts, std::string_view name,
                        std::string_view text, const std::atomic<bool>& cancel) const;

    // Copy, move and delete (tc_agent/desk/transfer.hpp), on a plan's `path` and `to` after
    // the re-plan check. Each run_ gives the tool's answer.
    Result<void> copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                      CopyCounts& counts) const;
    Result<nlohmann::json> run_copy(const std::filesystem::path& source,
                                    const std::optional<std::filesystem::path>& to) const;
    Result<nlohmann::json> run_move(const std::filesystem::path& source,
                                    const std::optional<std::filesystem::path>& to) const;
    Result<nlohmann::json> run_delete(const std::filesystem::path& item) const;

    // What a call will do, or why it is refused. Reads the disk, writes nothing.
    Result<Plan> plan(const Call& call) const;
    // The plan of an edit, and of a write that replaces the file at `path` (as written).
    Result<Plan> edit_plan(const Call& call, std::string_view path) const;
    // The file's text now (at most 2 MiB of UTF-8), its hash, and what the edit or write makes of it.
    static Result<Changed> changed(const Call& call, const std::filesystem::path& path);
    static Result<TextFile> text_file(const std::filesystem::path& path);
    // A whole regular file of at most `limit` bytes that holds no passwords or keys, read
    // from one descriptor opened without following a final link.
    static Result<std::string> whole_file(const std::filesystem::path& path, std::uint64_t limit);

    // The search of the opened folders for company files to set up from
    // (tc_agent/desk/setup_scan.hpp).
    Scan scan() const;

    // Carries out an allowed call, after making its plan again and finding it unchanged.
    Result<nlohmann::json> run(const Call& call, const Plan& approved, const std::atomic<bool>& cancel) const;
    // Saves the bytes a change replaces in the earlier-versions folder and gives where.
    static Result<std::filesystem::path> keep(const std::filesystem::path& earlier, const std::filesystem::path& path,
                                              std::string_view old_bytes);
    // Puts new bytes in place of a file so that a crash leaves either the old or the new file.
    // A `fault` other than 0 fails the rename with that error number (`swap_fault`).
    static Result<void> swap(const std::filesystem::path& path, std::string_view bytes, int fault = 0);
};

// A path as the assistant or a page wrote it: "~" forms expanded, checked name by name,
// not resolved.
Result<std::filesystem::path> given(std::string_view text);

// The roots of the whole computer: the home folder, the shared folder and mounted volumes.
std::vector<std::filesystem::path> whole_roots();

// True when the text stands for everything that is open.
bool everywhere(std::string_view text);

// Where a new item at `path` will land: the nearest existing folder resolved, with the new
// names below it.
Result<std::filesystem::path> landing(const std::filesystem::path& path);

// The path itself when nothing is there, else the first free "name (2).ext" up to 999.
Result<std::filesystem::path> free_name(const std::filesystem::path& path);

// True when a file or folder of passwords or keys lies anywhere below the folder.
bool holds_secret(const std::filesystem::path& folder);

// Refuses when the folder of a resolved path no longer resolves to itself.
Result<void> still(const std::filesystem::path& path);

// The path as shown to the person, with "~" for the home folder (the trailing underscore
// because short is a word of the language).
std::string short_(const std::filesystem::path& path);

// The last name of the path, or the whole path when it has none.
std::string leaf(const std::filesystem::path& path);

// The folder above the path, or the path itself at the top.
std::filesystem::path above(const std::filesystem::path& path);

}  // namespace tc_agent::desk
