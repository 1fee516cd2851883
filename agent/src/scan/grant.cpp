/*
 * Turns one folder path into a policy that shares just that folder at the look level, with a fixed
 * list of extensions and a size limit. The path is resolved first, so the folder and system folder
 * tests, and the policy itself, all use the canonical path.
 */
#include <sys/stat.h>

#include "tc_agent/paths/paths.hpp"
#include "tc_agent/scan/scan.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::scan {

namespace {

// What a company sets up from: spreadsheets, tables, documents, mail, notes and pictures.
constexpr std::string_view setup_extensions[] = {
    "xlsx", "xlsm", "csv", "tsv", "pdf", "docx", "eml", "txt", "md", "text", "jpg", "jpeg", "png", "webp", "gif", "heic", "heif",
};

constexpr std::uint64_t setup_max_bytes = 40ull * 1024 * 1024;

}  // namespace

Result<policy::ResolvedPolicy> grant(const std::filesystem::path& path) {
    auto resolved = paths::canonical(path);
    if (!resolved) return std::unexpected(paths::Denied::not_found());
    struct stat st {};
    // A failed stat is reported the same as a path that is not a folder.
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(paths::Denied::not_folder());
    if (paths::is_system_folder(*resolved)) return std::unexpected(paths::Denied::system_folder());

    policy::ResolvedPolicy policy;
    policy.folders.push_back({util::lossy_utf8(resolved->native()), *resolved, desk::Level::look});
    for (std::string_view extension : setup_extensions) policy.extensions.emplace_back(extension);
    policy.max_bytes = setup_max_bytes;
    return policy;
}

}  // namespace tc_agent::scan
