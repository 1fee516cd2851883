#include <sys/stat.h>

#include <algorithm>

#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/say.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/home.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using paths::Denied;

namespace {

constexpr const char* say_what_to_find = "Say what to look for.";
constexpr const char* move_the_root = "That is the folder you opened to MIRA. Move something inside it instead.";
constexpr const char* delete_the_root = "That is the folder you opened to MIRA. It can't be deleted from here.";
constexpr const char* folder_holds_secret = "That folder holds a file of passwords or keys, so it stays.";
constexpr const char* into_itself = "A folder can't go inside itself.";
constexpr const char* bad_command = "That command can't be run.";
constexpr const char* whole_computer_run =
    "Commands run in one project folder, not the whole computer. Pick or make a folder first.";
constexpr const char* git_inside = "Git's own files aren't edited directly. Run a git command instead.";
constexpr const char* changes_nothing = "That changes nothing.";

// A copy reads the whole file to check it for passwords or keys, within these bounds.
constexpr std::uint64_t copy_check_least = 20'971'520;
constexpr std::uint64_t copy_check_most = 524'288'000;

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Something is there, a dangling link included.
bool taken(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string title(std::string_view form, const fs::path& target) {
    std::string out(form);
    out.replace(out.find("{}"), 2, leaf(target));
    return out;
}

std::string full_text(const fs::path& path) { return util::lossy_utf8(path.native()); }

bool is_whole_root(const fs::path& place) {
    auto roots = whole_roots();
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return paths::same_path(root, place); });
}

Plan make_plan(Kind kind, std::string title_text, fs::path path, fs::path root) {
    Plan plan;
    plan.kind = kind;
    plan.title = std::move(title_text);
    plan.place = kind == Kind::change || kind == Kind::delete_ ? above(path) : path;
    plan.path = std::move(path);
    plan.root = std::move(root);
    plan.may_remember = !is_whole_root(plan.place);
    return plan;
}

bool asks_nothing(const call::Find& find) {
    return util::trim_white(find.name).empty() && util::trim_white(find.text).empty();
}

bool inside_git(const fs::path& path) {
    auto parts = paths::components(path);
    return std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
        return part != "/" && util::ascii_lower(part) == ".git";
    });
}

// Whether a command run in `folder` would reach the person's home folder as a whole.
bool around_home(const fs::path& folder) {
    auto home = util::home_folder();
    if (!home) return false;
    if (paths::norm_starts_with(*home, folder)) return true;
    auto resolved = paths::canonical(*home);
    return resolved && paths::norm_starts_with(*resolved, folder);
}

struct Planner {
    const Desk& desk;
    const Call& call;  // the whole call, handed on to the edit plan without a copy

    Result<Plan> everything_open(std::string title_text) const {
        auto roots = desk.open_roots();
        if (roots.empty()) return std::unexpected(Denied::not_shared());
        auto first = roots.front();
        return make_plan(Kind::look, std::move(title_text), first, first);
    }

    Result<Target> folder(std::string_view text) const {
        auto target = desk.existing(text, Level::look);
        if (!target) return std::unexpected(target.error());
        if (!is_folder(target->path)) return std::unexpected(Denied::not_folder());
        return target;
    }

    Result<Plan> operator()(const call::List& list) const {
        if (everywhere(list.path)) return everything_open("Look at what is open");
        auto target = folder(list.path);
        if (!target) return std::unexpected(target.error());
        return make_plan(Kind::look, title("Look in {}", target->path), target->path, target->root);
    }

    Result<Plan> operator()(const call::Find& find) const {
        if (everywhere(find.path)) {
            if (asks_nothing(find)) return say(say_what_to_find);
            return everything_open("Search everything that is open");
        }
        auto target = folder(find.path);
        if (!target) return std::unexpected(target.error());
        if (asks_nothing(find)) return say(say_what_to_find);
        return make_plan(Kind::look, title("Search {}", target->path), target->path, target->root);
    }

    Result<Plan> operator()(const call::Read& read) const {
        auto target = desk.existing(read.path, Level::look);
        if (!target) return std::unexpected(target.error());
        if (!is_regular(target->path)) return std::unexpected(Denied::not_file());
        return make_plan(Kind::look, title("Read {}", target->path), target->path, target->root);
    }

    Result<Plan> operator()(const call::Write& write) const {
        if (write.content.size() > largest_content)
            return std::unexpected(Denied::too_big_bytes(write.content.size(), largest_content));
        auto path = given(write.path);
        if (!path) return std::unexpected(path.error());
        if (write.replace && taken(*path)) return desk.edit_plan(call, write.path);
        auto landed = landing(*path);
        if (!landed) return std::unexpected(landed.error());
        auto fresh = free_name(*landed);
        if (!fresh) return std::unexpected(fresh.error());
        auto root = desk.need(*fresh, Level::change);
        if (!root) return std::unexpected(root.error());
        auto plan = make_plan(Kind::change, title("Make {}", *fresh), *fresh, *root);
        plan.detail = clip(write.content, preview_clip);
        return plan;
    }

    Result<Plan> operator()(const call::Edit& edit) const { return desk.edit_plan(call, edit.path); }

    Result<Plan> operator()(const call::Folder& folder_call) const {
        auto path = given(folder_call.path);
        if (!path) return std::unexpected(path.error());
        auto landed = landing(*path);
        if (!landed) return std::unexpected(landed.error());
        if (taken(*landed)) return std::unexpected(Denied::name_taken());
        auto root = desk.need(*landed, Level::change);
        if (!root) return std::unexpected(root.error());
        return make_plan(Kind::change, title("Make the folder {}", *landed), *landed, *root);
    }

    Result<Plan> transfer(std::string_view from, std::string_view to, bool move) const {
        auto source = desk.existing(from, move ? Level::change : Level::look);
        if (!source) return std::unexpected(source.error());
        bool source_is_folder = is_folder(source->path);
        if (move) {
            if (paths::same_path(source->path, source->root)) return say(move_the_root);
            if (source_is_folder)
                if (auto shut = desk.holds_shut(source->path, Level::change); !shut)
                    return std::unexpected(shut.error());
        }

        auto asked = given(to);
        if (!asked) return std::unexpected(asked.error());
        fs::path destination = *asked;
        // The raw name, not the shown one, so a name that is not UTF-8 keeps its bytes.
        if (is_folder(destination))
            if (auto name = paths::last_name(source->path)) destination /= *name;
        auto landed = landing(destination);
        if (!landed) return std::unexpected(landed.error());
        auto fresh = free_name(*landed);
        if (!fresh) return std::unexpected(fresh.error());
        auto root = desk.need(*fresh, Level::change);
        if (!root) return std::unexpected(root.error());
        if (paths::norm_starts_with(*fresh, source->path)) return say(into_itself);

        if (!move && !source_is_folder) {
            struct stat st {};
            if (::stat(source->path.c_str(), &st) != 0) return std::unexpected(io({errno, std::system_category()}));
            auto limit = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), copy_check_least,
                                                   copy_check_most);
            if (auto checked = Desk::whole_file(source->path, limit); !checked) return std::unexpected(checked.error());
        }

        Plan plan;
        plan.kind = Kind::change;
        plan.title = (move ? "Move " : "Copy ") + leaf(source->path);
        plan.detail = "From " + full_text(source->path) + "\nTo " + full_text(*fresh);
        auto from_folder = above(source->path);
        auto to_folder = above(*fresh);
        if (move) {
            plan.place = paths::exact_starts_with(to_folder, from_folder) ? from_folder : to_folder;
            bool nested = paths::exact_starts_with(to_folder, from_folder) ||
                          paths::exact_starts_with(from_folder, to_folder);
            plan.may_remember = paths::same_path(source->root, *root) && nested && !is_whole_root(plan.place);
        } else {
            plan.place = to_folder;
            plan.may_remember = !is_whole_root(plan.place);
        }
        plan.path = std::move(source->path);
        plan.to = std::move(*fresh);
        plan.root = std::move(*root);
        return plan;
    }

    Result<Plan> operator()(const call::Copy& copy) const { return transfer(copy.from, copy.to, false); }
    Result<Plan> operator()(const call::Move& move) const { return transfer(move.from, move.to, true); }

    Result<Plan> operator()(const call::Delete& del) const {
        auto target = desk.existing(del.path, Level::full);
        if (!target) return std::unexpected(target.error());
        if (paths::same_path(target->path, target->root)) return say(delete_the_root);
        if (is_folder(target->path)) {
            if (auto shut = desk.holds_shut(target->path, Level::full); !shut) return std::unexpected(shut.error());
            if (holds_secret(target->path)) return say(folder_holds_secret);
        }
        return make_plan(Kind::delete_, title("Move {} to the Trash", target->path), target->path, target->root);
    }

    Result<Plan> operator()(const call::Run& run) const {
        auto target = desk.existing(run.folder, Level::full);
        if (!target) return std::unexpected(target.error());
        if (!is_folder(target->path)) return std::unexpected(Denied::not_folder());
        if (util::trim_white(run.command).empty() || run.command.size() > largest_command ||
            run.command.find('\0') != std::string::npos)
            return say(bad_command);
        if (is_whole_root(target->path) || around_home(target->path)) return say(whole_computer_run);
        auto plan = make_plan(Kind::run, title("Run a command in {}", target->path), target->path, target->root);
        plan.detail = run.command;
        plan.may_remember = true;
        return plan;
    }
};

}  // namespace

Result<Plan> Desk::plan(const Call& call) const { return std::visit(Planner{*this, call}, call); }

Result<Plan> Desk::edit_plan(const Call& call, std::string_view path) const {
    auto target = existing(path, Level::change);
    if (!target) return std::unexpected(target.error());
    if (inside_git(target->path)) return say(git_inside);
    auto change = changed(call, target->path);
    if (!change) return std::unexpected(change.error());
    if (change->new_text == change->old_text) return say(changes_nothing);
    auto plan = make_plan(Kind::change, title("Change {}", target->path), target->path, target->root);
    plan.detail = clip(line_diff(change->old_text, change->new_text), preview_clip);
    plan.sha = std::move(change->sha);
    return plan;
}

}  // namespace tc_agent::desk
