#pragma once

// Desk::cover for many paths in one call. A listing, a search or a copy asks it for every
// entry; resolving every grant and blocked folder again for each of them would cost more
// than the walk itself, so they are resolved once when the Coverage is made. The answer is
// the one Desk::cover gives while nothing is re-granted or moved during the call.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "tc_agent/desk/desk.hpp"

namespace tc_agent::desk {

class Coverage {
public:
    explicit Coverage(const Desk& desk);

    // True when Desk::cover would give a root for the path.
    bool open(const std::filesystem::path& path) const;
    // Desk::cover's answer; a refusal is Desk::cover's own.
    Result<Covered> cover(const std::filesystem::path& path) const;

private:
    struct Root {
        std::filesystem::path path;
        Level level;
        std::size_t depth;  // components, the root component included
    };

    const Root* covering(const std::filesystem::path& path) const;

    const Desk& desk_;
    std::vector<std::filesystem::path> never_;
    std::vector<Root> grants_;  // in the person's order
    std::vector<Root> whole_;   // only when both the person and the owner open the whole computer
};

}  // namespace tc_agent::desk
