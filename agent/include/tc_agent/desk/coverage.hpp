#pragma once

// Desk::cover for many paths in one call. A listing, a search or a copy asks it for every
// entry; resolving every grant and blocked folder again for each of them would cost more
// than the walk itself, so they are resolved once when the Coverage is made. The answer is
// the one Desk::cover gives while nothing is re-granted or moved during the call.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tc_agent/desk/desk.hpp"

namespace tc_agent::desk {

class Coverage {
public:
    explicit Coverage(const Desk& desk);

    // True when Desk::cover would give a root for the path.
    bool open(const std::filesystem::path& path) const;
    // The same for an entry of a folder; a walk asks for every entry of one folder in a row,
    // so what holds for the whole folder is worked out once.
    bool open_in(const std::filesystem::path& folder, std::string_view name) const;
    // Desk::cover's answer; a refusal is Desk::cover's own.
    Result<Covered> cover(const std::filesystem::path& path) const;

private:
    struct Root {
        std::filesystem::path path;
        Level level;
        std::size_t depth;  // components, the root component included
    };

    const Root* covering(const std::filesystem::path& path, bool system_checked) const;
    void remember(const std::filesystem::path& folder) const;

    const Desk& desk_;
    std::vector<std::filesystem::path> never_;
    std::vector<Root> grants_;  // in the person's order
    std::vector<Root> whole_;   // only when both the person and the owner open the whole computer
    std::size_t home_depth_ = 0;       // the deeper of the home folder as given and as resolved
    std::vector<bool> decided_at_;     // depths at which a blocked folder or a root lies

    // The folder whose entries were asked about last: whether no entry of it can be a system
    // folder unless its own name makes it one, and whether the folder itself is open.
    mutable std::filesystem::path folder_;
    mutable std::size_t folder_depth_ = 0;
    mutable bool folder_plain_ = false;
    mutable bool folder_open_ = false;
};

}  // namespace tc_agent::desk
