#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tc_agent/desk/coverage.hpp"
#include "tc_agent/desk/listing.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* shut_text = "passwords or keys, never opened";

struct Named {
    std::string name;  // as the system gave it
    std::string key;   // made text and lower-cased, for the order
};

bool hidden_from_listing(std::string_view name) {
    return name.starts_with('.') || name.starts_with("~$") || util::ascii_lower(name) == "desktop.ini";
}

}  // namespace

bool skip_dir(std::string_view name) {
    if (name.starts_with('.')) return true;
    auto lower = util::ascii_lower(name);
    return lower == "target" || lower == "__macosx" || lower == "__pycache__" || lower == "node_modules" ||
           lower == "$recycle.bin" || lower == "system volume information";
}

std::uint64_t ms(const struct timespec& time) {
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

Result<json> Desk::list(const fs::path& folder) const {
    auto opened = paths::reach(folder, O_RDONLY | O_DIRECTORY);
    if (!opened) return std::unexpected(opened.error());
    util::Dir dir(::fdopendir(opened->fd.get()));
    if (!dir) return std::unexpected(io({errno, std::system_category()}));
    opened->fd.release();

    std::vector<Named> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string text = util::lossy_utf8(name);
        names.push_back({std::string(name), util::lower(text)});
    }
    if (errno != 0) return std::unexpected(io({errno, std::system_category()}));
    std::stable_sort(names.begin(), names.end(), [](const Named& a, const Named& b) { return a.key < b.key; });

    // Shut entries count toward the limit too, so a folder of many key files still gives a
    // bounded answer.
    Coverage coverage(*this);
    json entries = json::array();
    bool more = false;
    for (const auto& named : names) {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), named.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (hidden_from_listing(named.name) || S_ISLNK(st.st_mode)) continue;
        std::string text = util::lossy_utf8(named.name);
        bool shut = secrets::by_name(text);
        if (!shut && !coverage.open_in(folder, named.name)) continue;
        if (entries.size() >= largest_listing) {
            more = true;
            break;
        }
        if (shut)
            entries.push_back(json{{"name", std::move(text)}, {"shut", shut_text}});
        else if (S_ISDIR(st.st_mode))
            entries.push_back(json{{"folder", true}, {"name", std::move(text)}});
        else
            entries.push_back(json{{"bytes", static_cast<std::uint64_t>(st.st_size)}, {"changed", ms(st.st_mtim)},
                               {"name", std::move(text)}});
    }
    return json{{"entries", std::move(entries)}, {"folder", util::lossy_utf8(folder.native())}, {"more", more}};
}

}  // namespace tc_agent::desk
