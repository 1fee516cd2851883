/*
 * Lets a person grant one folder, lists its files, and later hands out single files from it as
 * Base64. computer_pick stores the folder's policy in the Grant and computer_read works from a
 * copy of it, so a read needs an earlier successful pick. Both write to the action log before they
 * give out a listing or file contents, and if that entry can't be written the caller gets the
 * log's error instead.
 */
#include "tallowcreek_desktop_lib/computer/setup_folder.hpp"

#include <cstdlib>

#include <sodium.h>

#include "tallowcreek_desktop_lib/computer/audit.hpp"
#include "tc_agent/scan/scan.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tallowcreek_desktop_lib::computer {
namespace {

constexpr std::string_view pick_title = "Choose the folder MIRA may look through";
constexpr std::string_view main_label = "main";

std::string base64(std::string_view bytes) {
    if (bytes.empty()) return {};
    // The length counts the terminating NUL: 4 bytes give 9, of which 8 are characters, padding
    // included. libsodium aborts the program if the buffer is smaller than this.
    const std::size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(length, '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(length - 1);  // the terminating NUL
    return out;
}

}  // namespace

std::optional<tc_agent::policy::ResolvedPolicy> Grant::get() const {
    // The lock lasts until the copy has been made, so a pick on another thread can't change the
    // policy halfway through.
    std::lock_guard lock(mutex_);
    return policy_;
}

void Grant::replace(tc_agent::policy::ResolvedPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = std::move(policy);
}

std::optional<std::filesystem::path> start_folder() {
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
    if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
    return std::nullopt;
}

SetupAnswer computer_pick(const desk::Host& host, Grant& grant, const Chooser& choose) {
    platform::FolderRequest request;
    request.title = std::string(pick_title);
    request.parent_label = std::string(main_label);
    request.start = start_folder();
    // Blocks until the chooser answers. The answer has layers, peeled off in turn below: no answer
    // at all, a cancel, an empty list, then a folder that may itself be an error.
    auto answer = choose(std::move(request)).recv();
    if (!answer) return std::unexpected(std::string(chooser_closed));
    // Becomes JSON null. A cancel is not logged.
    if (!*answer) return nullptr;
    if ((*answer)->empty()) return std::unexpected(std::string(chooser_closed));
    const auto& chosen = (*answer)->front();
    if (!chosen) return std::unexpected("That folder can't be opened: " + chosen.error());

    // The new policy stays local until the walk and the log entry have both succeeded, so a
    // failure in any of these steps leaves the earlier grant in force.
    auto policy = tc_agent::scan::grant(*chosen);
    if (!policy) return std::unexpected(policy.error().message());
    auto listing = tc_agent::scan::walk(*policy);
    if (!listing) return std::unexpected(listing.error().message());

    // Paths need not be UTF-8 but JSON text must be, so they are converted lossily here and in the
    // answer.
    nlohmann::json logged = {{"access", "read"},
                             {"files", listing->files.size()},
                             {"folder", tc_agent::util::lossy_utf8(listing->path)},
                             {"truncated", listing->truncated}};
    if (auto written = audit(host, "folder_granted", std::move(logged)); !written)
        return std::unexpected(written.error());
    // From here on, reads go to the new folder; a read that has already taken its copy finishes
    // under the old one.
    grant.replace(std::move(*policy));

    nlohmann::json files = nlohmann::json::array();
    for (const auto& [rel, bytes] : listing->files)
        files.push_back({{"bytes", bytes}, {"rel", tc_agent::util::lossy_utf8(rel)}});
    return nlohmann::json{{"files", std::move(files)},
                          {"name", tc_agent::util::lossy_utf8(listing->name)},
                          {"truncated", listing->truncated}};
}

SetupAnswer computer_read(const desk::Host& host, const Grant& grant, std::string_view rel) {
    // A copy, so the lock is not held while the file is read.
    auto held = grant.get();
    if (!held) return std::unexpected(std::string(pick_again));
    auto read = tc_agent::scan::read(*held, rel);
    if (!read) {
        // A refusal is logged too. The caller gets the reason only when that entry was written,
        // otherwise the log's error.
        const std::string why = read.error().message();
        auto written = audit(host, "file_refused",
                             {{"file", tc_agent::util::lossy_utf8(rel)}, {"why", why}});
        if (!written) return std::unexpected(written.error());
        return std::unexpected(why);
    }
    // The contents are already in memory but are returned only after this entry succeeds. The
    // logged size is that of the raw bytes, not of the longer Base64 text.
    auto written = audit(host, "file_read",
                         {{"bytes", read->bytes.size()},
                          {"file", tc_agent::util::lossy_utf8(read->rel)},
                          {"for", "setup"},
                          {"sha256", read->sha256}});
    if (!written) return std::unexpected(written.error());
    return base64(read->bytes);
}

}  // namespace tallowcreek_desktop_lib::computer
