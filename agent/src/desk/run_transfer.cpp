/*
 * Tests the call's alternatives in turn and hands the matching desk method the paths from the
 * plan; the call's own path only tells whether everywhere is meant.
 */
#include "desk/run_parts.hpp"

namespace tc_agent::desk {
namespace fs = std::filesystem;
using nlohmann::json;

Result<json> carry::transfer(const Desk& desk, const Call& call, const Plan& plan, const std::atomic<bool>& cancel) {
    if (const auto* list = std::get_if<call::List>(&call)) {
        if (!everywhere(list->path)) return desk.list(plan.path);
        json open = json::array();
        for (const auto& root : desk.open_roots()) open.push_back(text_of(root));
        json answer;
        answer["open"] = std::move(open);
        return answer;
    }
    if (const auto* find = std::get_if<call::Find>(&call)) {
        std::vector<fs::path> starts = everywhere(find->path) ? desk.open_roots() : std::vector<fs::path>{plan.path};
        return desk.find(starts, find->name, find->text, cancel);
    }
    if (std::holds_alternative<call::Copy>(call)) return desk.run_copy(plan.path, plan.to);
    if (std::holds_alternative<call::Move>(call)) return desk.run_move(plan.path, plan.to);
    // Every alternative not tested above ends here, so a new kind of call routed to this function
    // needs its own test first, or its path would be deleted.
    return desk.run_delete(plan.path);
}

}  // namespace tc_agent::desk
