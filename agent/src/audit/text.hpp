#pragma once

#include <nlohmann/json.hpp>

namespace tc_agent::audit {

// The value with every string and key made valid UTF-8 (invalid bytes become U+FFFD),
// so that the entry handed back is exactly what a later reading of its line gives.
nlohmann::json valid_text(nlohmann::json value);

}  // namespace tc_agent::audit
