#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tc_agent/desk/coverage.hpp"
#include "tc_agent/desk/listing.hpp"
#include "tc_agent/desk/plan.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/content.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Their text is not plain text, so a phrase is never looked for inside them.
constexpr std::array never_searched{"pdf", "xls", "jpg", "png", "docx", "xlsx", "pptx", "jpeg", "heic"};

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at `at` of valid UTF-8 and its length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {c, length};
}

std::vector<std::string> words_of(std::string_view name) {
    std::string lower = util::lower(name);
    std::vector<std::string> words;
    std::string word;
    for (std::size_t at = 0; at < lower.size();) {
        auto [c, length] = decode(lower, at);
        if (is_white(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(lower, at, length);
        }
        at += length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool never_searched_type(std::string_view name) {
    auto ext = secrets::ext(name);
    for (std::string_view skipped : never_searched)
        if (ext == skipped) return true;
    return false;
}

// The first line of the text (split at "\n", a "\r" before it dropped) whose lower-cased
// form holds the phrase. Lower-casing keeps every line feed and adds none, so a hit in the
// lower-cased text tells the line of the original.
std::optional<std::string_view> first_line_with(std::string_view text, const std::string& phrase) {
    if (phrase.find('\n') != std::string::npos) return std::nullopt;
    std::string lower = util::lower(text);
    std::string_view low = lower;
    for (std::size_t hit = low.find(phrase); hit != std::string_view::npos; hit = low.find(phrase, hit + 1)) {
        auto end = low.find('\n', hit);
        if (end != std::string_view::npos && end > 0 && low[end - 1] == '\r') --end;
        if (end != std::string_view::npos && hit + phrase.size() > end) continue;  // reaches into a dropped "\r"

        std::size_t line = 0;
        for (std::size_t at = low.find('\n'); at < hit; at = low.find('\n', at + 1)) ++line;
        std::size_t start = 0;
        for (; line > 0; --line) start = text.find('\n', start) + 1;
        auto stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        else if (stop > start && text[stop - 1] == '\r') --stop;
        return text.substr(start, stop - start);
    }
    return std::nullopt;
}

// A folder waiting to be searched: its path, and its names below the starting folder it was
// found in.
struct Queued {
    fs::path path;
    std::size_t top;
    std::string rel;
};

class Search {
public:
    Search(const Desk& desk, std::string_view name, std::string_view text, const std::atomic<bool>& cancel,
           const SearchClock& now)
        : coverage_(desk), words_(words_of(name)), cancel_(cancel), now_(now), start_(now()) {
        if (!text.empty()) phrase_ = util::lower(text);
    }

    json run(const std::vector<fs::path>& starts) {
        // Each starting folder is opened once, through no link; every folder below it is
        // opened from there by its names, so a folder swapped for a link on the way is never
        // entered.
        std::vector<util::Fd> tops;
        std::deque<Queued> queue;
        for (const auto& start : starts) {
            auto opened = paths::reach(start, O_PATH | O_DIRECTORY);
            tops.push_back(opened ? std::move(opened->fd) : util::Fd());
            queue.push_back({start, tops.size() - 1, {}});
        }
        std::unordered_set<std::string> searched;
        while (!queue.empty() && !more_) {
            Queued folder = std::move(queue.front());
            queue.pop_front();
            if (!searched.insert(folder.path.native()).second) continue;
            if (!tops[folder.top]) continue;
            look_in(tops[folder.top].get(), folder, queue);
        }
        json starting = json::array();
        for (const auto& start : starts) starting.push_back(util::lossy_utf8(start.native()));
        return json{{"files_seen", files_seen_},
                    {"found", std::move(found_)},
                    {"more", more_},
                    {"not_searched_inside", std::move(unsearched_)},
                    {"searched", std::move(starting)}};
    }

private:
    bool at_a_limit() const {
        return found_.size() >= largest_found || now_() - start_ > longest_search ||
               cancel_.load(std::memory_order_relaxed);
    }

    bool name_matches(std::string_view name) const {
        if (words_.empty()) return true;
        std::string lower = util::lower(name);
        for (const auto& word : words_)
            if (lower.find(word) == std::string::npos) return false;
        return true;
    }

    void look_in(int top, const Queued& queued, std::deque<Queued>& queue) {
        const fs::path& folder = queued.path;
        auto opened = util::open_beneath(top, queued.rel, O_RDONLY | O_DIRECTORY);
        if (!opened) return;
        util::Dir dir(::fdopendir(opened->fd.get()));
        if (!dir) return;
        opened->fd.release();
        int dir_fd = ::dirfd(dir.get());

        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (at_a_limit()) {
                more_ = true;
                return;
            }
            // The listing's own type saves a metadata read for most entries.
            unsigned char type = entry->d_type;
            struct stat st {};
            bool have_stat = false;
            if (type == DT_UNKNOWN) {
                if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                have_stat = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK || name.starts_with('.') || name.starts_with("~$")) continue;
            std::string text = util::lossy_utf8(name);
            if (secrets::by_name(text)) continue;
            if (type == DT_DIR) {
                if (!skip_dir(name) && coverage_.open_in(folder, name))
                    queue.push_back({folder / name, queued.top, queued.rel.empty() ? std::string(name)
                                                                                   : queued.rel + "/" + std::string(name)});
                continue;
            }

            ++files_seen_;
            if (!name_matches(text)) continue;
            if (!coverage_.open_in(folder, name)) continue;
            if (phrase_ && !never_searched_type(text)) {
                // The file's metadata is read through the descriptor its text is read from:
                // that refuses a link and anything but a regular file just as a look at the
                // entry would, without a second look for every file of a large tree.
                if (auto hit = line_in(dir_fd, entry->d_name, text)) add_found(folder / name, hit->st, &hit->line);
                continue;
            }
            if (!have_stat && ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;  // swapped since it was listed
            if (!phrase_) {
                add_found(folder / name, st, nullptr);
                continue;
            }
            if (unsearched_.size() < largest_unsearched)
                unsearched_.push_back(util::lossy_utf8((folder / name).native()));
        }
    }

    struct Hit {
        struct stat st;
        std::string line;
    };

    // The file read as a whole text file, checked as an edit checks it; the cheap tests come
    // first and the content test for passwords and keys only once the phrase is there.
    std::optional<Hit> line_in(int dir_fd, const char* name, const std::string& text_name) const {
        auto opened = util::open_nofollow_at(dir_fd, name);
        if (!opened || !S_ISREG(opened->st.st_mode)) return std::nullopt;
        if (static_cast<std::uint64_t>(opened->st.st_size) > largest_searched) return std::nullopt;
        auto bytes = util::read_all(opened->fd.get(), largest_searched + 1);
        if (!bytes || bytes->size() > largest_searched) return std::nullopt;
        if (bytes->find('\0') != std::string::npos || !util::is_valid_utf8(*bytes)) return std::nullopt;
        auto line = first_line_with(*bytes, *phrase_);
        if (!line || secrets::in_bytes(text_name, *bytes)) return std::nullopt;
        return Hit{opened->st, clip(util::trim_white(*line), longest_line)};
    }

    void add_found(const fs::path& path, const struct stat& st, const std::string* line) {
        found_.push_back(json{{"bytes", static_cast<std::uint64_t>(st.st_size)},
                              {"changed", ms(st.st_mtim)},
                              {"line", line ? json(*line) : json(nullptr)},
                              {"path", util::lossy_utf8(path.native())}});
    }

    Coverage coverage_;
    std::vector<std::string> words_;
    std::optional<std::string> phrase_;
    const std::atomic<bool>& cancel_;
    const SearchClock& now_;
    std::chrono::steady_clock::time_point start_;

    std::uint64_t files_seen_ = 0;
    json found_ = json::array();
    json unsearched_ = json::array();
    bool more_ = false;
};

}  // namespace

json find(const Desk& desk, const std::vector<fs::path>& starts, std::string_view name, std::string_view text,
          const std::atomic<bool>& cancel, const SearchClock& now) {
    return Search(desk, name, text, cancel, now).run(starts);
}

json Desk::find(const std::vector<fs::path>& starts, std::string_view name, std::string_view text,
                const std::atomic<bool>& cancel) const {
    static const SearchClock steady = [] { return std::chrono::steady_clock::now(); };
    return desk::find(*this, starts, name, text, cancel, steady);
}

}  // namespace tc_agent::desk
