#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tallowcreek_desktop {

inline constexpr std::string_view old_bundle_name = "Tallow Creek.app";
inline constexpr std::string_view bundle_name = "MIRELAN.app";

// What the one-time bundle rename needs of the system, so that it can be tried without
// touching a real installation.
class BundleSystem {
public:
    virtual ~BundleSystem() = default;
    virtual std::optional<std::filesystem::path> executable() = 0;
    // True when anything at all is there, a dangling link included.
    virtual bool exists_no_follow(const std::filesystem::path& path) = 0;
    // The system's error text on failure.
    virtual std::optional<std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Starts `argv` as a program of its own and tells whether it started.
    virtual bool launch(const std::vector<std::string>& argv) = 0;
};

// The bundle folder that an executable at `executable` belongs to under its old name, if it
// does: three levels up, named exactly "Tallow Creek.app", the executable in its Contents/MacOS.
std::optional<std::filesystem::path> old_bundle_of(const std::filesystem::path& executable);

// The renamed copy's executable followed by the arguments, each passed on whole.
std::vector<std::string> relaunch_argv(const std::filesystem::path& target_bundle,
                                       const std::filesystem::path& executable,
                                       const std::vector<std::string>& args);

enum class Start { relaunched, here };

// Moves an old bundle to its new name once and starts the renamed copy. `args` are the
// command-line arguments after the program name.
Start move_old_bundle(BundleSystem& system, const std::vector<std::string>& args, std::ostream& err);

// The running system's paths, renames and process starts.
class RealBundleSystem final : public BundleSystem {
public:
    std::optional<std::filesystem::path> executable() override;
    bool exists_no_follow(const std::filesystem::path& path) override;
    std::optional<std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool launch(const std::vector<std::string>& argv) override;
};

}  // namespace tallowcreek_desktop
