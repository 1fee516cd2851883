/*
 * Moves an application folder that still bears its old name to the new one and starts the program
 * again from there. The running executable's path tells whether there is anything to move, and a
 * BundleSystem does the file and process work, so another implementation can stand in. Start::here
 * means no renamed copy was started; Start::relaunched means a second process now exists.
 */
#include "tallowcreek_desktop/bundle.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tallowcreek_desktop {

namespace fs = std::filesystem;

std::optional<fs::path> old_bundle_of(const fs::path& executable) {
    std::vector<fs::path> parts;
    for (const auto& part : executable.relative_path()) parts.push_back(part);
    // Four parts are the least that can match: /Tallow Creek.app/Contents/MacOS/app gives exactly
    // four once the root is left out.
    if (parts.size() < 4) return std::nullopt;
    fs::path bundle = executable.parent_path().parent_path().parent_path();
    if (bundle.filename().native() != old_bundle_name) return std::nullopt;
    const fs::path inside = bundle / "Contents" / "MacOS";
    // Climbing three levels proves only the depth, so this also turns down a path such as Tallow
    // Creek.app/a/b/app.
    auto [in_end, exe_at] = std::mismatch(inside.begin(), inside.end(), executable.begin(), executable.end());
    if (in_end != inside.end()) return std::nullopt;
    return bundle;
}

std::vector<std::string> relaunch_argv(const fs::path& target_bundle, const fs::path& executable,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv{(target_bundle / "Contents" / "MacOS" / executable.filename()).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Start move_old_bundle(BundleSystem& system, const std::vector<std::string>& args, std::ostream& err) {
    const auto executable = system.executable();
    if (!executable) return Start::here;
    const auto bundle = old_bundle_of(*executable);
    if (!bundle) return Start::here;
    const fs::path target = bundle->parent_path() / bundle_name;
    // Anything already at the target stops the move, since rename(2) can replace an empty folder
    // without an error.
    if (system.exists_no_follow(target)) return Start::here;
    if (auto error = system.rename(*bundle, target)) {
        err << "Kept the old app name: " << *error << "\n" << std::flush;
        return Start::here;
    }
    // The rename comes first because this argv points into the target folder. When the start
    // fails, the reverse rename is tried, as this process still runs from the old name.
    if (system.launch(relaunch_argv(target, *executable, args))) return Start::relaunched;
    (void)system.rename(target, *bundle);
    return Start::here;
}

std::optional<fs::path> RealBundleSystem::executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

bool RealBundleSystem::exists_no_follow(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> RealBundleSystem::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
    return std::string(std::strerror(errno));
}

bool RealBundleSystem::launch(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null. The other pointers borrow from
    // `argv`, which stays alive throughout the call.
    raw.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    // A session of its own, so the renamed copy outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int started = posix_spawn(&child, raw[0], nullptr, &attributes, raw.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number directly, so errno is not consulted.
    return started == 0;
}

}  // namespace tallowcreek_desktop
