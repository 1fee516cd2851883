#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

// The folders an install unpacks into, beside the install folder, and their removal. All of
// it acts through descriptors of folders already opened, never by a path read again.
namespace tallowcreek_desktop_lib::updates {

// ".<install folder's name>.<pid>-<n>.new": the process that made it is in its name, so a
// later check can tell a killed install's leftovers from one still running.
std::string staging_name(std::string_view install_name);

// Removes, from the install folder's parent, the staging folders of installs whose process
// is gone. Only folders of this user, named after this install folder, are touched.
void sweep_staging(int parent, std::string_view install_name);

// Removes the folder `name` inside `parent` and everything in it, without following links
// and without entering another file system.
std::expected<void, std::string> remove_tree_at(int parent, const std::string& name);

// Writes everything in the folder, files and folders, to disk.
std::expected<void, std::string> sync_tree(int folder);

}  // namespace tallowcreek_desktop_lib::updates
