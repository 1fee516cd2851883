#pragma once

// Sentences that more than one of the desk's checks refuses with.
namespace tc_agent::desk::sentences {

inline constexpr const char* holds_secrets =
    "That looks like a file of passwords or keys. It is never opened or changed, and never leaves this computer.";

}  // namespace tc_agent::desk::sentences
