#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tc_agent::audit {

// The quick road through a log line when opening a log: true when `line` is a plain
// entry (the seven members and no others, no member named twice) whose `seq` and `prev`
// continue the chain and whose hash verifies; `hash` then holds it. Anything else gives
// false, and the careful reader decides what the line is and says why.
bool continues_chain(simdjson::dom::parser& parser, std::string_view line, std::uint64_t seq, std::string_view prev,
                     std::string& hash);

}  // namespace tc_agent::audit
