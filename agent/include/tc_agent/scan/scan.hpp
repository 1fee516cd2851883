#pragma once

// The set-up reader: one folder the person picked, opened read-only to the web application
// so a company can set up its workspace from its own files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tc_agent/paths/denied.hpp"
#include "tc_agent/policy/policy.hpp"
#include "tc_agent/secrets/names.hpp"

namespace tc_agent::scan {

using secrets::secret_name;

// The most files one walk lists; the folders it passes through do not count.
constexpr std::size_t max_listed_files = 5000;

struct Listing {
    std::string name;  // the folder's last name, or the whole path when it has none
    std::string path;
    std::vector<std::pair<std::string, std::uint64_t>> files;  // relative path joined with "/", size
    bool truncated = false;
};

struct Bytes {
    std::string rel;  // as the caller gave it
    std::string bytes;
    std::string sha256;  // lower-case hexadecimal
};

// The picked folder, resolved, as a look-only grant of the usual office and image file types
// up to 40 MiB.
Result<policy::ResolvedPolicy> grant(const std::filesystem::path& path);

// The files below the policy's first folder, depth first in byte order of names; hidden
// entries, links and program or system folders left out.
Result<Listing> walk(const policy::ResolvedPolicy& policy);

// One file below the policy's first folder, by its relative path. Files of passwords or keys
// are refused by name and by content.
Result<Bytes> read(const policy::ResolvedPolicy& policy, std::string_view rel);

}  // namespace tc_agent::scan
