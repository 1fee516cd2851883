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

// The names of a folder and their sort keys, laid end to end so that a folder of a great
// many entries costs two allocations rather than two for every entry.
class Names {
public:
    void add(std::string_view name) {
        spots_.push_back({names_.size(), name.size(), keys_.size(), 0});
        names_.append(name).append(1, '\0');  // so a name can be handed to the system as it stands
        // Made text and lower-cased; for a name of plain ASCII that is its ASCII lower case.
        if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            const std::size_t at = keys_.size();
            keys_.append(name);
            for (auto c = keys_.begin() + static_cast<std::ptrdiff_t>(at); c != keys_.end(); ++c)
                if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        } else {
            keys_.append(util::lower(util::lossy_utf8(name)));
        }
        spots_.back().key_size = keys_.size() - spots_.back().key_at;
    }

    std::size_t size() const { return spots_.size(); }
    const char* name(std::size_t i) const { return names_.data() + spots_[i].name_at; }
    std::string_view name_view(std::size_t i) const { return {name(i), spots_[i].name_size}; }
    std::string_view key(std::size_t i) const { return {keys_.data() + spots_[i].key_at, spots_[i].key_size}; }

private:
    struct Spot {
        std::size_t name_at, name_size, key_at, key_size;
    };
    std::string names_, keys_;
    std::vector<Spot> spots_;
};

// The entries in the order of their keys, the system's order among equal keys (a stable
// sort), put in order only as far as they are asked for: a listing stops after a few
// hundred, so a folder of a hundred thousand is not sorted whole.
class Sorted {
public:
    explicit Sorted(const Names& names) : names_(names), order_(names.size()) {
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    }

    std::size_t size() const { return order_.size(); }

    std::size_t operator[](std::size_t at) {
        if (at >= ready_) {
            const auto before = [this](std::size_t a, std::size_t b) {
                const auto ka = names_.key(a), kb = names_.key(b);
                return ka < kb || (ka == kb && a < b);
            };
            const std::size_t next = std::min(order_.size(), std::max(at + 1, 2 * ready_ + first_batch));
            const auto from = order_.begin() + static_cast<std::ptrdiff_t>(ready_);
            const auto to = order_.begin() + static_cast<std::ptrdiff_t>(next);
            std::nth_element(from, to - 1, order_.end(), before);
            std::sort(from, to, before);
            ready_ = next;
        }
        return order_[at];
    }

private:
    static constexpr std::size_t first_batch = 1024;
    const Names& names_;
    std::vector<std::size_t> order_;
    std::size_t ready_ = 0;  // order_ holds the first ready_ entries in their final order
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

    Names names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.add(name);
    }
    if (errno != 0) return std::unexpected(io({errno, std::system_category()}));

    // Shut entries count toward the limit too, so a folder of many key files still gives a
    // bounded answer.
    Coverage coverage(*this);
    json entries = json::array();
    bool more = false;
    Sorted sorted(names);
    for (std::size_t at = 0; at < sorted.size(); ++at) {
        const std::size_t i = sorted[at];
        const std::string_view name = names.name_view(i);
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), names.name(i), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (hidden_from_listing(name) || S_ISLNK(st.st_mode)) continue;
        std::string text = util::lossy_utf8(name);
        bool shut = secrets::by_name(text);
        if (!shut && !coverage.open_in(folder, name)) continue;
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
