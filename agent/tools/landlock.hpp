#pragma once

namespace tc_agent::command {

// Whether this kernel can keep a process from reaching abstract sockets and sending signals
// outside its own domain. Asked once per process.
bool landlock_scopes_available();

// Puts the calling process (and all it starts) into such a domain; false when the kernel
// would not. Call it only where landlock_scopes_available().
bool enter_landlock_scope();

}  // namespace tc_agent::command
