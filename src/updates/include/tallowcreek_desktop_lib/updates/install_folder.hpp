#pragma once

#include "tc_agent/util/fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The one folder self-update may replace: the folder of the running program, named ours by a
// marker file the install rules put there, and writable by the person who runs it. A build
// folder, a package's folder and any folder someone else looks after are never touched.
namespace tallowcreek_desktop_lib::updates {

// The marker's name inside the install folder, and its text for a version:
//   {"identifier": "<identifier>", "version": "<version>"}
inline constexpr std::string_view marker_name = "mirelan-install.json";
std::string marker_text(std::string_view version);

// Whether a folder's path is one a package manager keeps (under /usr, but not /usr/local).
bool kept_by_package_manager(const std::filesystem::path& folder);

// The install folder and its parent, opened once; every later step acts through them.
class OwnFolder {
public:
    // Fails with the reason unless `folder` is an install folder of ours: a real folder (not a
    // link) holding our marker, outside the package manager's folders, that the person may
    // write, in a parent they may write.
    static std::expected<OwnFolder, std::string> open(const std::filesystem::path& folder);

    int parent() const { return parent_.get(); }
    int folder() const { return folder_.get(); }
    const std::string& name() const { return name_; }
    const struct stat& status() const { return status_; }
    // Whether the parent's entry is still the folder that was opened, and still a folder.
    bool still_in_place() const;

private:
    OwnFolder() = default;
    tc_agent::util::Fd parent_;
    tc_agent::util::Fd folder_;
    std::string name_;
    struct stat status_ {};
};

// Whether an opened folder holds a marker of ours (a plain file, not a link).
bool holds_our_marker(int folder);

// What the person may write by the folder's own modes (root's override does not count, so a
// folder made read-only stays read-only) and by the kernel's own check (read-only mounts).
bool may_write(int parent, const std::string& name, const struct stat& status);

}  // namespace tallowcreek_desktop_lib::updates
