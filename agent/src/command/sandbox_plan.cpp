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
class Plan {
public:
    void read_only(const path& place) { add({"--ro-bind-try", place, place}); }
    void writable(const path& place) { add({"--bind", place, place}); }

    // An empty read-only folder, or the null device bound without device access (so it
    // can be neither read nor written), in place of what lies there.
    void hide(const Found& item) {
        hidden_.push_back(item.path);
        if (item.spot == Spot::folder) {
            add({"--tmpfs", item.path});
            emptied_.push_back(item.path);
        } else {
            add({"--ro-bind", "/dev/null", item.path});
        }
    }

    // Folders hidden behind a tmpfs stay writable while later mount points are made in
    // them; only at the end do they become read-only.
    std::vector<std::string> finish() {
        for (const auto& place : emptied_) add({"--remount-ro", place});
        return std::move(args_);
    }

    void add(std::initializer_list<std::string> items) { args_.insert(args_.end(), items); }

    // How many hides were made so far, and whether one made since then covers a place.
    std::size_t mark() const { return hidden_.size(); }
    bool hidden_since(std::size_t mark, const path& place) const {
        for (std::size_t i = mark; i < hidden_.size(); ++i)
            if (paths::exact_starts_with(place, hidden_[i])) return true;
        return false;
    }

private:
    std::vector<std::string> args_;
    std::vector<path> hidden_;
    std::vector<path> emptied_;
};

std::vector<path> tool_places(const std::optional<path>& home) {
    std::vector<path> places;
    if (!home) return places;
    for (auto entry : lists::tool_entries) places.push_back(*home / entry);
    return places;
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
                                      const Scene& scene, const std::string& command) {
    Plan plan;
    plan.add({"--unshare-pid", "--die-with-parent", "--new-session", "--cap-drop", "ALL"});

    // Everything read-only; people's homes and volumes hidden.
    plan.add({"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
    const auto start = plan.mark();
    std::vector<path> homes;
    for (const auto& item : scene.homes) {
        plan.hide(item);
        homes.push_back(item.path);
    }

    for (const auto& root : fence.roots) plan.read_only(root);
    plan.writable(fence.folder);
    plan.writable(scratch);
    for (const auto& lower : fence.lower) plan.read_only(lower);
    const auto opened = plan.mark();

    // What lies inside a hidden home and outside everything re-opened is out of sight already.
    auto places = visible_places(fence, scratch, home);
    auto in_sight = [&](const path& item) { return !under_any(item, homes) || under_any(item, places); };
    for (const auto& item : scene.shut)
        if (in_sight(item.path)) plan.hide(item);

    for (const auto& cloud : paths::cloud_folders()) {
        for (const auto& root : fence.roots) {
            if (!paths::norm_starts_with(root, cloud)) continue;
            plan.read_only(root);
            if (paths::norm_starts_with(fence.folder, root)) plan.writable(fence.folder);
        }
    }

    for (const auto& tool : tool_places(home)) plan.read_only(tool);
    // Scratch again only when something above hid it (it often lies in the blocked data folder).
    if (plan.hidden_since(opened, scratch)) plan.writable(scratch);

    for (const auto& item : fit_masks(scene.secrets, places, {fence.folder, scratch}, mask_budget))
        if (in_sight(item.path)) plan.hide(item);
    for (const auto& item : scene.services) plan.hide(item);

    // The helper itself, when it lives somewhere the command may not see.
    if (!in_sight(scene.helper) || plan.hidden_since(start, scene.helper)) plan.read_only(scene.helper);
    auto args = plan.finish();
    args.insert(args.end(), {"--chdir", fence.folder.native(), "--", scene.helper.native(), "/bin/zsh", "-f", "-c",
                             command});
    return args;
}

}  // namespace tc_agent::command
