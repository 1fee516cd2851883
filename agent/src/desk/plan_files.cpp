#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/content.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/utf8.hpp"
#include "desk/sentences.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using paths::Denied;

namespace {

constexpr const char* not_plain_text = "Only plain text files can be edited here. Make a new file instead.";
constexpr const char* say_which_words = "Say which words to change.";
constexpr const char* words_missing = "Those words aren't in the file. Read it again.";

std::error_code last_error() { return {errno, std::system_category()}; }

// Reads at most `most` bytes into one buffer sized from what the file claims, so a large
// file is read in one pass and never copied.
std::expected<std::string, std::error_code> read_up_to(int fd, std::uint64_t claimed, std::uint64_t most) {
    constexpr std::size_t step = 65536;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min(claimed + 1, most)));
    std::size_t got = 0;
    while (got < most) {
        if (got == bytes.size())
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, std::max(bytes.size() * 2, step))));
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::size_t count_of(std::string_view text, std::string_view words, std::size_t& first) {
    std::size_t count = 0;
    first = std::string_view::npos;
    for (std::size_t at = text.find(words); at != std::string_view::npos; at = text.find(words, at + words.size())) {
        if (count == 0) first = at;
        ++count;
    }
    return count;
}

}  // namespace

Result<std::string> Desk::whole_file(const fs::path& path, std::uint64_t limit) {
    // Callers pass resolved paths: a link anywhere on the way was put there after the path
    // was checked, and following it could read anything.
    auto opened = paths::reach(path);
    if (!opened) return std::unexpected(opened.error());
    if (!S_ISREG(opened->st.st_mode)) return std::unexpected(Denied::not_file());
    auto size = static_cast<std::uint64_t>(opened->st.st_size);
    if (size > limit) return std::unexpected(Denied::too_big_bytes(size, limit));
    auto bytes = read_up_to(opened->fd.get(), size, limit + 1);
    if (!bytes) return std::unexpected(io(bytes.error()));
    if (bytes->size() > limit) return std::unexpected(Denied::too_big_bytes(bytes->size(), limit));
    if (secrets::in_bytes(leaf(path), *bytes)) return say(sentences::holds_secrets);
    return std::move(*bytes);
}

Result<TextFile> Desk::text_file(const fs::path& path) {
    auto bytes = whole_file(path, largest_edited);
    if (!bytes) return std::unexpected(bytes.error());
    if (!util::is_valid_utf8(*bytes) || bytes->find('\0') != std::string::npos) return say(not_plain_text);
    auto hash = sha(*bytes);
    return TextFile{std::move(*bytes), std::move(hash)};
}

Result<Changed> Desk::changed(const Call& call, const fs::path& path) {
    auto file = text_file(path);
    if (!file) return std::unexpected(file.error());
    if (const auto* write = std::get_if<call::Write>(&call))
        return Changed{std::move(file->text), std::move(file->sha), write->content};
    const auto* edit = std::get_if<call::Edit>(&call);
    if (!edit) {
        std::fputs("Desk::changed was given a call that changes no file's text\n", stderr);
        std::abort();
    }
    if (edit->old.empty()) return say(say_which_words);
    std::size_t at = 0;
    std::size_t count = count_of(file->text, edit->old, at);
    if (count == 0) return say(words_missing);
    if (count > 1)
        return say("Those words are in the file " + std::to_string(count) + " times. Give more of the text around them.");
    std::string new_text;
    new_text.reserve(file->text.size() - edit->old.size() + edit->new_.size());
    new_text.append(file->text, 0, at).append(edit->new_).append(file->text, at + edit->old.size());
    return Changed{std::move(file->text), std::move(file->sha), std::move(new_text)};
}

}  // namespace tc_agent::desk
