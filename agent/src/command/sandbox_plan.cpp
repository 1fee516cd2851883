#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "command/lists.hpp"
#include "tc_agent/command/sandbox.hpp"
#include "tc_agent/paths/paths.hpp"

namespace tc_agent::command {
namespace {

using std::filesystem::path;

bool under_any(const path& item, const std::vector<path>& places) {
    return std::any_of(places.begin(), places.end(),
                       [&](const path& place) { return paths::exact_starts_with(item, place); });
}

// For canonical paths, which the walk gives: at or below `folder`, as plain text.
bool lies_in(const path& item, const path& folder) {
    const auto& a = item.native();
    const auto& b = folder.native();
    if (!a.starts_with(b)) return false;
    return a.size() == b.size() || b.ends_with('/') || a[b.size()] == '/';
}

// Mount points are exact paths, so what the command can see is decided letter case included.
// Every mount costs bubblewrap a pass over the mount table, so the plan is made first and
// written out at the end, when it is known which hidden folders need room for mounts inside.
class Plan {
public:
    explicit Plan(std::optional<path> empty) : empty_(std::move(empty)) {}

    void read_only(const path& place) { steps_.push_back({Verb::read_only, place}); }
    void writable(const path& place) { steps_.push_back({Verb::writable, place}); }

    // An empty read-only folder, or the null device bound without device access (so it
    // can be neither read nor written), in place of what lies there.
    void hide(const Found& item) {
        hidden_.push_back(item.path);
        steps_.push_back({item.spot == Spot::folder ? Verb::hide_folder : Verb::hide_file, item.path});
    }

    // How many hides were made so far, and whether one made since then covers a place.
    std::size_t mark() const { return hidden_.size(); }
    bool hidden_since(std::size_t mark, const path& place) const {
        for (std::size_t i = mark; i < hidden_.size(); ++i)
            if (paths::exact_starts_with(place, hidden_[i])) return true;
        return false;
    }

    // A hidden folder with nothing mounted inside it later is our empty folder bound over
    // it: one mount. One that must take mount points is a tmpfs, writable while they are
    // made and read-only only at the end: two.
    std::vector<std::string> finish(std::vector<std::string> args) {
        std::vector<const path*> emptied;
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            const auto& [verb, place] = steps_[i];
            switch (verb) {
            case Verb::read_only: add(args, {"--ro-bind-try", place, place}); break;
            case Verb::writable: add(args, {"--bind", place, place}); break;
            case Verb::hide_file: add(args, {"--ro-bind", "/dev/null", place}); break;
            case Verb::hide_folder:
                if (empty_ && !mounted_inside_later(i)) {
                    add(args, {"--ro-bind", *empty_, place});
                } else {
                    add(args, {"--tmpfs", place});
                    emptied.push_back(&place);
                }
                break;
            }
        }
        for (const auto* place : emptied) add(args, {"--remount-ro", *place});
        return args;
    }

private:
    enum class Verb : std::uint8_t { read_only, writable, hide_file, hide_folder };
    struct Step {
        Verb verb;
        path place;
    };

    static void add(std::vector<std::string>& args, std::initializer_list<std::string> items) {
        args.insert(args.end(), items);
    }

    bool mounted_inside_later(std::size_t at) const {
        const path& folder = steps_[at].place;
        for (std::size_t i = at + 1; i < steps_.size(); ++i)
            if (steps_[i].place != folder && paths::exact_starts_with(steps_[i].place, folder)) return true;
        return false;
    }

    std::optional<path> empty_;
    std::vector<Step> steps_;
    std::vector<path> hidden_;
};

std::vector<path> tool_places(const std::optional<path>& home) {
    std::vector<path> places;
    if (!home) return places;
    for (auto entry : lists::tool_entries) places.push_back(*home / entry);
    return places;
}

std::vector<path> paths_of(const std::vector<Found>& items) {
    std::vector<path> out;
    for (const auto& item : items) out.push_back(item.path);
    return out;
}

}  // namespace

std::vector<path> visible_places(const Fence& fence, const path& scratch, const std::optional<path>& home) {
    std::vector<path> places = fence.roots;
    places.push_back(fence.folder);
    places.push_back(scratch);
    for (auto& place : tool_places(home)) places.push_back(std::move(place));
    return places;
}

std::vector<Found> fit_masks(std::vector<Found> secrets, const std::vector<path>& starts, const std::vector<path>& keep,
                             std::size_t budget) {
    if (secrets.size() <= budget) return secrets;
    // A folder may take the place of what it holds when it lies inside a place the walk began
    // at and hides neither the run folder nor scratch. Asked once per folder.
    std::unordered_map<std::string, bool> allowed;
    auto may_hide = [&](const std::string& folder) {
        auto [it, fresh] = allowed.try_emplace(folder, false);
        if (fresh) {
            path place(folder);
            it->second = under_any(place, starts) && std::none_of(keep.begin(), keep.end(), [&](const path& kept) {
                             return paths::exact_starts_with(kept, place);
                         });
        }
        return it->second;
    };
    struct Item {
        Found found;
        std::string parent;
        std::ptrdiff_t depth;
    };
    auto item_of = [](Found found) {
        std::string parent = found.path.parent_path().native();
        auto depth = std::count(found.path.native().begin(), found.path.native().end(), '/');
        return Item{std::move(found), std::move(parent), depth};
    };
    std::vector<Item> items;
    for (auto& found : secrets) items.push_back(item_of(std::move(found)));

    // Runs once per folder hidden, so each round is one pass over the items.
    while (items.size() > budget) {
        std::unordered_map<std::string_view, std::size_t> counts;
        for (const auto& item : items) ++counts[item.parent];
        // The deepest folder that holds two or more goes first, so what is hidden stays small;
        // with none holding two, the deepest item climbs one folder, so that items meet in a
        // common folder sooner or later.
        const std::string* folder = nullptr;
        std::ptrdiff_t deepest = -1;
        for (int pass = 0; pass < 2 && folder == nullptr; ++pass) {
            for (const auto& item : items) {
                if ((pass == 0 && counts[item.parent] < 2) || item.depth <= deepest || !may_hide(item.parent)) continue;
                folder = &item.parent;
                deepest = item.depth;
            }
        }
        if (folder == nullptr) break;  // nothing may climb further: keep every mask
        const path hidden(*folder);
        std::vector<Item> kept;
        bool placed = false;
        for (auto& item : items) {
            if (!lies_in(item.found.path, hidden)) {
                kept.push_back(std::move(item));
            } else if (!placed) {
                kept.push_back(item_of({hidden, Spot::folder}));
                placed = true;
            }
        }
        items = std::move(kept);
    }
    secrets.clear();
    for (auto& item : items) secrets.push_back(std::move(item.found));
    return secrets;
}

std::vector<std::string> sandbox_args(const Fence& fence, const path& scratch, const std::optional<path>& home,
                                      const Scene& scene, const Walls& walls, const std::string& command) {
    std::vector<std::string> args{"--unshare-pid"};
    if (walls.own_network) args.emplace_back("--unshare-net");
    args.insert(args.end(), {"--die-with-parent", "--new-session", "--cap-drop", "ALL"});

    // Everything read-only; people's homes and volumes hidden, and the shared folders where
    // the host keeps its sockets, but for what finding names needs.
    args.insert(args.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
    Plan plan(scene.empty);
    const auto start = plan.mark();
    auto hidden = paths_of(scene.doors);
    for (const auto& item : scene.doors) plan.hide(item);
    for (const auto& item : scene.kept) plan.read_only(item.path);
    for (const auto& item : scene.homes) {
        if (under_any(item.path, hidden)) continue;
        plan.hide(item);
        hidden.push_back(item.path);
    }

    for (const auto& root : fence.roots) plan.read_only(root);
    plan.writable(fence.folder);
    plan.writable(scratch);
    for (const auto& lower : fence.lower) plan.read_only(lower);
    const auto opened = plan.mark();

    // What lies inside a hidden place and outside everything re-opened is out of sight already.
    auto places = visible_places(fence, scratch, home);
    for (const auto& item : scene.kept) places.push_back(item.path);
    auto in_sight = [&](const path& item) { return !under_any(item, hidden) || under_any(item, places); };
    for (const auto& item : scene.shut)
        if (in_sight(item.path)) plan.hide(item);

    for (const auto& cloud : paths::cloud_folders()) {
        for (const auto& root : fence.roots) {
            if (!paths::norm_starts_with(root, cloud)) continue;
            plan.read_only(root);
            if (paths::norm_starts_with(fence.folder, root)) plan.writable(fence.folder);
        }
    }

    for (const auto& tool : scene.tools) plan.read_only(tool.path);
    // Scratch again only when something above hid it (it often lies in the blocked data folder).
    if (plan.hidden_since(opened, scratch)) plan.writable(scratch);

    // A mask inside a folder that is hidden already would be one mount for nothing.
    std::vector<path> masked;
    for (const auto& item : fit_masks(scene.secrets, places, {fence.folder, scratch}, mask_budget)) {
        if (!in_sight(item.path) || under_any(item.path, masked)) continue;
        plan.hide(item);
        if (item.spot == Spot::folder) masked.push_back(item.path);
    }
    for (const auto& item : scene.services)
        if (in_sight(item.path)) plan.hide(item);

    // The helper itself, when it lives somewhere the command may not see.
    if (!in_sight(scene.helper) || plan.hidden_since(start, scene.helper)) plan.read_only(scene.helper);
    args = plan.finish(std::move(args));
    args.insert(args.end(), {"--chdir", fence.folder.native(), "--", scene.helper.native()});
    if (!walls.scope) args.emplace_back(without_scope);
    args.insert(args.end(), {"/bin/zsh", "-f", "-c", command});
    return args;
}

}  // namespace tc_agent::command
