#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tc_agent/paths/paths.hpp"
#include "tc_agent/scan/scan.hpp"
#include "tc_agent/secrets/content.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/sha256.hpp"

namespace tc_agent::scan {

namespace {

constexpr std::string_view secret_sentence =
    "That looks like a file of passwords or keys. It is never read and never leaves this computer.";

paths::Denied os_error(std::error_code error) {
    return paths::Denied::say(error.message() + " (os error " + std::to_string(error.value()) + ")");
}

// The pieces of a relative path, refused when it could leave the folder or name it twice
// over: empty pieces, "." and "..".
Result<std::filesystem::path> inside(const std::filesystem::path& folder, std::string_view rel) {
    std::filesystem::path path = folder;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = rel.find('/', start);
        std::string_view piece = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return std::unexpected(paths::Denied::not_shared());
        path /= std::string(piece);
        if (slash == std::string_view::npos) return path;
        start = slash + 1;
    }
}

}  // namespace

Result<Bytes> read(const policy::ResolvedPolicy& policy, std::string_view rel) {
    if (policy.folders.empty() || rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos)
        return std::unexpected(paths::Denied::not_shared());
    const std::size_t last_slash = rel.rfind('/');
    const std::string_view name = last_slash == std::string_view::npos ? rel : rel.substr(last_slash + 1);
    if (secret_name(name)) return std::unexpected(paths::Denied::say(std::string(secret_sentence)));

    auto path = inside(policy.folders.front().path, rel);
    if (!path) return std::unexpected(path.error());
    auto checked = paths::check(policy, *path, true);
    if (!checked) return std::unexpected(checked.error());
    if (auto same = paths::reopen_matches(checked->path); !same) return std::unexpected(same.error());

    // The checked path holds no link, so it is opened through none: a folder on the way swapped
    // for a link since the check is refused, never followed.
    auto opened = util::open_exact(checked->path.native());
    if (!opened) {
        if (opened.error() == std::errc::too_many_symbolic_link_levels || opened.error() == std::errc::cross_device_link)
            return std::unexpected(paths::Denied::not_shared());
        return std::unexpected(os_error(opened.error()));
    }
    if (!S_ISREG(opened->st.st_mode)) return std::unexpected(paths::Denied::not_shared());

    const std::uint64_t limit = policy.max_bytes;
    const std::size_t cap = limit >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limit) + 1;
    auto content = util::read_all(opened->fd.get(), cap);
    if (!content) return std::unexpected(os_error(content.error()));
    if (content->size() > limit) return std::unexpected(paths::Denied::too_big_bytes(content->size(), limit));
    // The web application sends what it reads onwards, so the content is judged too.
    if (secrets::in_bytes(name, *content)) return std::unexpected(paths::Denied::say(std::string(secret_sentence)));

    Bytes bytes;
    bytes.rel = std::string(rel);
    bytes.sha256 = util::sha256_hex(*content);
    bytes.bytes = std::move(*content);
    return bytes;
}

}  // namespace tc_agent::scan
