/*
 * Puts system errors into words: a short phrase from `plain_io`, a full refusal from `desk::io`.
 * Both treat the two permission errors alike.
 */
#include "tc_agent/desk/say.hpp"
#include "tc_agent/policy/policy.hpp"

namespace tc_agent {
namespace {

bool is_permission(std::error_code error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace

std::string policy::plain_io(std::error_code error) {
    if (error == std::errc::no_such_file_or_directory) return "not found (is the drive connected?)";
    if (is_permission(error)) return "Windows or macOS won't let this app open it";
    return "can't be opened";
}

paths::Denied desk::io(std::error_code error) {
    if (is_permission(error))
        return paths::Denied::say(
            "This computer won't let the app open that. On a Mac, check System Settings, Privacy & Security, Files "
            "and Folders.");
    // Only these categories carry an operating system number worth showing; for example, ENOENT
    // ends in "(os error 2)". Errors of other categories give their message alone.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return paths::Denied::say(error.message() + " (os error " + std::to_string(error.value()) + ")");
    return paths::Denied::say(error.message());
}

}  // namespace tc_agent
