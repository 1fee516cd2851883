#include <algorithm>
#include <map>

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

// Mount points are exact paths, so what the command can see is decided letter case included.
class Plan {
public:
    void read_only(const path& place) { add({"--ro-bind-try", place, place}); }
    void writable(const path& place) { add({"--bind", place, place}); }

    // An empty read-only folder, or the null device bound without device access (so it
    // can be neither read nor written), in place of what lies there.
    void hide(const Found& item) {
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

private:
    std::vector<std::string> args_;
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

std::vector<Found> fit_masks(std::vector<Found> secrets, const std::vector<path>& starts, std::size_t budget) {
    while (secrets.size() > budget) {
        std::map<path, std::size_t> counts;
        for (const auto& item : secrets) ++counts[item.path.parent_path()];
        const path* fullest = nullptr;
        std::size_t most = 0;
        for (const auto& item : secrets) {
            auto parent = item.path.parent_path();
            if (counts[parent] > most && under_any(parent, starts)) {
                most = counts[parent];
                fullest = &item.path;
            }
        }
        if (fullest == nullptr) break;  // every item is a start of the walk: nothing to climb to

        // With no folder holding two, the deepest item climbs one folder, so that items
        // meet in a common folder sooner or later.
        path folder = fullest->parent_path();
        if (most < 2) {
            auto deepest = std::max_element(secrets.begin(), secrets.end(), [&](const Found& a, const Found& b) {
                bool a_climbs = under_any(a.path.parent_path(), starts);
                bool b_climbs = under_any(b.path.parent_path(), starts);
                if (a_climbs != b_climbs) return !a_climbs;
                return paths::components(a.path).size() < paths::components(b.path).size();
            });
            folder = deepest->path.parent_path();
        }
        std::vector<Found> kept;
        bool placed = false;
        for (auto& item : secrets) {
            if (!paths::exact_starts_with(item.path, folder)) {
                kept.push_back(std::move(item));
            } else if (!placed) {
                kept.push_back({folder, Spot::folder});
                placed = true;
            }
        }
        secrets = std::move(kept);
    }
    return secrets;
}

std::vector<std::string> sandbox_args(const Fence& fence, const path& scratch, const std::optional<path>& home,
                                      const Scene& scene, const std::string& command) {
    Plan plan;
    plan.add({"--unshare-pid", "--die-with-parent", "--new-session", "--cap-drop", "ALL"});

    // Everything read-only; people's homes and volumes hidden.
    plan.add({"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
    std::vector<path> homes;
    for (const auto& item : scene.homes) {
        plan.hide(item);
        homes.push_back(item.path);
    }

    for (const auto& root : fence.roots) plan.read_only(root);
    plan.writable(fence.folder);
    plan.writable(scratch);
    for (const auto& lower : fence.lower) plan.read_only(lower);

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
    plan.writable(scratch);

    for (const auto& item : fit_masks(scene.secrets, places, mask_budget))
        if (in_sight(item.path)) plan.hide(item);
    for (const auto& item : scene.services) plan.hide(item);

    plan.read_only(scene.helper);
    auto args = plan.finish();
    args.insert(args.end(), {"--chdir", fence.folder.native(), "--", scene.helper.native(), "/bin/zsh", "-f", "-c",
                             command});
    return args;
}

}  // namespace tc_agent::command
