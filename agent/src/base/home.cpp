/*
 * Finds the current user's home folder and name, from the environment first and then from the
 * system's user database. An unset and an empty variable count the same.
 */
#include "tc_agent/util/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tc_agent::util {

namespace {

template <class Pick>
std::optional<std::string> from_user_database(Pick pick) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` gives -1 when it has no fixed size to suggest.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    const char* value = pick(*found);
    if (value == nullptr || *value == '\0') return std::nullopt;
    // Copied because the entry's strings live in `buffer`, which ends with this call.
    return std::string(value);
}

}  // namespace

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
    return from_user_database([](const passwd& entry) { return entry.pw_dir; });
}

std::optional<std::string> user_name() {
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return std::string(user);
    return from_user_database([](const passwd& entry) { return entry.pw_name; });
}

}  // namespace tc_agent::util
