#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tc_agent/audit/audit_error.hpp"
#include "tc_agent/audit/entry.hpp"

namespace tc_agent::audit {

// An open action log. A plain value without a lock: its one owner keeps it behind a
// process-wide lock. `next_seq` and `last_hash` move only when an append fully succeeded;
// after a failed append the owner should drop the queue and open the log again, so that
// what the file really holds is verified before the next entry.
struct AuditQueue {
    std::filesystem::path path;
    std::string device;  // written into every new entry
    std::string last_hash = std::string(zero_hash);
    std::uint64_t next_seq = 0;
    // The file's last line verified but lacks its "\n"; the next append ends it first, so
    // two entries never share a line.
    bool unterminated = false;

    // Reads and verifies every line. A log that does not exist gives an empty queue and
    // leaves no file behind; any other failure to look at the file is an Io error.
    static std::expected<AuditQueue, AuditError> open(std::filesystem::path path, std::string device);

    // Adds one entry at the end of the file (creating the file and its folders when
    // missing) and syncs it to stable storage before returning it.
    std::expected<Entry, AuditError> append(std::string kind, nlohmann::json data);
};

}  // namespace tc_agent::audit
