#pragma once

// Reaching a path below an open folder without ever passing through a link. A path that was
// checked by its name can be swapped, one folder at a time, for a link to somewhere else; a
// name looked up again later would then lead out. Everything here walks down from an open
// folder, one name after the other, and refuses links (and the kernel's magic links) on the
// way and at the end, so what is opened is what lies under that folder by those names.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "tc_agent/util/fd.hpp"

namespace tc_agent::util {

// Opens `rel` (plain names joined by "/"; empty or "." for the folder itself) beneath the open
// folder `dir`. `flags` add to O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC (O_RDONLY if none); folders on
// the way are passed with search permission only, so a folder that cannot be listed can still
// be passed. A link anywhere gives ELOOP, a ".." gives EXDEV. Paths longer than the system takes
// in one call are walked in pieces.
std::expected<Opened, std::error_code> open_beneath(int dir, std::string_view rel, int flags = 0);

// The same from "/", for an absolute path that must hold no link at all (a resolved path).
std::expected<Opened, std::error_code> open_exact(std::string_view path, int flags = 0);

// Makes every folder of `rel` that is missing beneath `dir`, one at a time with mkdirat, and
// gives the last one opened for search (O_PATH). Nothing is made through a link.
std::expected<Fd, std::error_code> make_beneath(int dir, std::string_view rel, mode_t mode = 0777);

// Flushes a folder's names to the disk from a descriptor of it opened for search only. A
// folder that cannot be opened for reading is flushed with the whole of its file system
// (through `on_same_fs`, an open file there, or the nearest folder above it that can be
// read, else every file system), so that an act already done is made durable rather than
// reported as failed.
std::error_code sync_folder(int folder, int on_same_fs = -1);

// Walks name by name with openat(O_NOFOLLOW) instead of openat2, as on kernels without it.
void set_step_by_step_for_tests(bool on);

}  // namespace tc_agent::util
