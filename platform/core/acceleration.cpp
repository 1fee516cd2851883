/*
 * Looks for a GPU render node and, when there is none, switches WebKit's compositing off through
 * the environment. The answer is worked out once per process, so later changes to /dev/dri or
 * LIBGL_ALWAYS_SOFTWARE go unnoticed.
 */
#include "platform/acceleration.hpp"

#include <cstdlib>
#include <system_error>

namespace platform {

// An unset or empty variable, "0" and "false" leave the decision to the folder; other values force
// software.
bool composite_with_gpu(const std::filesystem::path& dri, const std::optional<std::string>& always_software) {
    if (always_software && !always_software->empty() && *always_software != "0" && *always_software != "false")
        return false;
    // A missing or unreadable folder sets this instead of throwing and ends as "no GPU".
    std::error_code failed;
    for (std::filesystem::directory_iterator entry(dri, failed), end; !failed && entry != end; entry.increment(failed))
        if (entry->path().filename().string().starts_with("renderD")) return true;
    return false;
}

bool composite_with_gpu() {
    static const bool gpu = [] {
        const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        return composite_with_gpu("/dev/dri", forced ? std::optional<std::string>(forced) : std::nullopt);
    }();
    return gpu;
}

void keep_gl_off_without_gpu() {
    // A value the person set is left as it is.
    if (!composite_with_gpu()) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace platform
