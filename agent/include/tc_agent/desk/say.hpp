#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "tc_agent/paths/denied.hpp"

namespace tc_agent::desk {

// A refusal in the checking code's own words. It converts to every Result<T>.
inline std::unexpected<paths::Denied> say(std::string sentence) {
    return std::unexpected(paths::Denied::say(std::move(sentence)));
}

// A failed file operation as the refusal the person sees: permission problems get advice,
// everything else the system's own description with its number, so it can be looked up.
paths::Denied io(std::error_code error);

}  // namespace tc_agent::desk
