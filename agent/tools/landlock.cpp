/*
 * Asks the kernel by raw system call whether it knows Landlock scopes, and binds the calling
 * process to a ruleset made of scopes alone.
 */
#include "landlock.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tc_agent::command {
namespace {

// The ruleset attribute as the kernel reads it since scopes came (its sixth version); the
// system's headers may predate that.
struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

constexpr std::uint32_t create_ruleset_version = 1U << 0;
constexpr std::uint64_t scope_abstract_unix_socket = 1U << 0;
constexpr std::uint64_t scope_signal = 1U << 1;
constexpr long first_version_with_scopes = 6;

long abi_version() {
    // A failed call gives -1, which is below 6 and so counts as no scopes.
    return ::syscall(__NR_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
}

}  // namespace

bool landlock_scopes_available() {
    static const bool available = abi_version() >= first_version_with_scopes;
    return available;
}

bool enter_landlock_scope() {
    // Zero access masks leave files and network unrestricted by this ruleset; the scopes combine
    // to 1 | 2 = 3.
    RulesetAttr attr{0, 0, scope_abstract_unix_socket | scope_signal};
    long ruleset = ::syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0);
    if (ruleset < 0) return false;
    // Without CAP_SYS_ADMIN the kernel refuses the restriction unless no_new_privs is set first.
    bool entered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                   ::syscall(__NR_landlock_restrict_self, static_cast<int>(ruleset), 0) == 0;
    ::close(static_cast<int>(ruleset));
    return entered;
}

}  // namespace tc_agent::command
