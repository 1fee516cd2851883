#pragma once

// The application's own small files (settings, saved choices, the action log). Something
// else standing at such a name (a link, a FIFO, a folder, a device) must neither hang a
// thread nor redirect a read or a write, so these helpers never follow a final link, never
// block on opening, and deal only with a regular file.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tc_agent/util/fd.hpp"

namespace tc_agent::util {

// Opens `path` when a regular file stands there (`flags` as for open_nofollow). A link gives
// ELOOP, a folder EISDIR, anything else that is not a regular file EINVAL.
std::expected<Opened, std::error_code> open_regular(const std::filesystem::path& path, int flags = 0);

// The whole content of the regular file at `path`.
std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a reader, a kill or a crash finds either the old file
// or the new one: `fresh`, a name in the same folder, is made anew with `mode`, written and
// synced, renamed over `path`, and the folder is synced. A `fresh` left by an earlier,
// interrupted write is removed first. Gives the first failure up to the rename, or no error.
std::error_code replace_file(const std::filesystem::path& path, const std::filesystem::path& fresh,
                             std::string_view bytes, mode_t mode);

}  // namespace tc_agent::util
