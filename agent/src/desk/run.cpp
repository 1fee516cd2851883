#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "desk/run_parts.hpp"
#include "tc_agent/command/run.hpp"
#include "tc_agent/desk/run.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/fd.hpp"
#include "tc_agent/util/reach.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;
using paths::Denied;

namespace {

constexpr const char* plan_changed = "That changed after you were asked, so nothing was done. Try it again.";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::error_code last_error() { return {errno, std::system_category()}; }

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The byte offset `count` characters on from `at`, and how many characters that really was.
std::size_t skip_characters(std::string_view text, std::size_t at, std::uint64_t count, std::uint64_t& walked) {
    walked = 0;
    while (at < text.size() && walked < count) {
        ++at;
        while (at < text.size() && is_continuation(text[at])) ++at;
        ++walked;
    }
    return at;
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

bool sent_as_file(const fs::path& path, std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return true;
    auto extension = secrets::ext(leaf(path));
    return extension == "pdf" || extension == "eml";
}

Result<json> read(const call::Read& call, const Plan& plan) {
    auto bytes = Desk::whole_file(plan.path, largest_read);
    if (!bytes) return std::unexpected(bytes.error());
    json answer;
    answer["bytes"] = bytes->size();
    answer["path"] = carry::text_of(plan.path);
    answer["sha256"] = sha(*bytes);
    if (sent_as_file(plan.path, *bytes)) {
        answer["name"] = leaf(plan.path);
        answer["base64"] = base64(*bytes);
        return answer;
    }

    std::string repaired;
    std::string_view text = *bytes;
    if (!util::is_valid_utf8(text)) {
        repaired = util::lossy_utf8(text);
        text = repaired;
    }
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    std::uint64_t skipped = 0;
    std::uint64_t taken = 0;
    std::size_t start = skip_characters(text, 0, call.from, skipped);
    std::size_t end = skip_characters(text, start, read_page, taken);
    answer["from"] = call.from;
    answer["text"] = std::string(text.substr(start, end - start));
    if (end < text.size())
        answer["next"] = call.from > UINT64_MAX - taken ? UINT64_MAX : call.from + taken;
    else
        answer["next"] = nullptr;
    return answer;
}

// A file that could not be written whole is removed: left under the asked name, a later
// read would give its first part as if it were all of it.
Result<json> write_new(const call::Write& call, const Plan& plan) {
    auto place = paths::make_place(plan.root, plan.path);
    if (!place) return std::unexpected(place.error());
    if (auto same = still(plan.path); !same) return std::unexpected(same.error());
    int folder = place->folder.get();
    const char* name = place->name.c_str();

    util::Fd file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return std::unexpected(io(last_error()));
    std::error_code error = carry::write_durably(file.get(), call.content);
    if (error) {
        ::unlinkat(folder, name, 0);
        return std::unexpected(io(error));
    }
    carry::settle(folder, file.get());

    json answer;
    answer["bytes"] = call.content.size();
    answer["made"] = carry::text_of(plan.path);
    answer["sha256"] = sha(call.content);
    return answer;
}

Result<json> make_folder(const Plan& plan) {
    auto place = paths::make_place(plan.root, plan.path);
    if (!place) return std::unexpected(place.error());
    if (::mkdirat(place->folder.get(), place->name.c_str(), 0777) != 0) {
        auto error = last_error();
        struct stat st {};
        bool folder_there = error == std::errc::file_exists &&
                            ::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISDIR(st.st_mode);
        if (!folder_there) return std::unexpected(io(error));
    }
    json answer;
    answer["made"] = carry::text_of(plan.path);
    return answer;
}

// The folders a command run may see and change, from the person's choices.
command::Fence fence_for(const Desk& desk, const fs::path& folder) {
    command::Fence fence;
    fence.folder = folder;
    for (const auto& grant : desk.rules.folders)
        if (auto root = paths::canonical(grant.root)) fence.roots.push_back(std::move(*root));
    if (desk.limits.whole && desk.rules.whole)
        for (auto& root : whole_roots()) fence.roots.push_back(std::move(root));
    for (const auto& grant : desk.rules.folders) {
        if (grant.level == Level::full) continue;
        auto root = paths::canonical(grant.root);
        if (root && paths::norm_starts_with(*root, folder) && !paths::same_path(*root, folder))
            fence.lower.push_back(std::move(*root));
    }
    for (const auto& blocked : desk.rules.never)
        if (auto resolved = paths::canonical(blocked)) fence.never.push_back(std::move(*resolved));
    return fence;
}

Result<json> run_command(const Desk& desk, const call::Run& call, const Plan& plan, const std::atomic<bool>& cancel) {
    auto ran = command::run(plan.path, call.command, fence_for(desk, plan.path), desk.scratch,
                            run_seconds(call.seconds), cancel);
    if (!ran) return std::unexpected(ran.error());
    return json(*ran);
}

}  // namespace

std::string carry::text_of(const fs::path& path) { return util::lossy_utf8(path.native()); }

void carry::settle(int folder, int on_same_fs) {
    if (auto error = util::sync_folder(folder, on_same_fs))
        std::fprintf(stderr, "tc_agent: a folder could not be flushed to the disk: %s\n", error.message().c_str());
}

std::error_code carry::write_durably(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) return last_error();
    return {};
}

Result<json> Desk::run(const Call& call, const Plan& approved, const std::atomic<bool>& cancel) const {
    auto plan = this->plan(call);
    if (!plan) return std::unexpected(plan.error());
    if (!(*plan == approved)) return say(plan_changed);

    if (const auto* read_call = std::get_if<call::Read>(&call)) return read(*read_call, *plan);
    if (const auto* write = std::get_if<call::Write>(&call)) {
        if (plan->sha) return carry::edit(*this, call, approved, *plan);
        return write_new(*write, *plan);
    }
    if (std::holds_alternative<call::Edit>(call)) return carry::edit(*this, call, approved, *plan);
    if (std::holds_alternative<call::Folder>(call)) return make_folder(*plan);
    if (const auto* run_call = std::get_if<call::Run>(&call)) return run_command(*this, *run_call, *plan, cancel);
    return carry::transfer(*this, call, *plan, cancel);
}

}  // namespace tc_agent::desk
