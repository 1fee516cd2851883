#include "tallowcreek_desktop_lib/page_script.hpp"

#include "tallowcreek_desktop_lib/shell.hpp"
#include "tallowcreek_desktop_lib/workspace.hpp"

#include <nlohmann/json.hpp>

namespace tallowcreek_desktop_lib {

namespace embedded {
extern const char page_script_js[];
extern const std::size_t page_script_js_size;
}  // namespace embedded

std::string_view page_script_template() { return {embedded::page_script_js, embedded::page_script_js_size}; }

namespace {

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

PageSlots page_script_slots(const WebAddress& target, bool first_run) {
    std::string all = "[";
    for (const auto host : hosts::all()) {
        if (all.size() > 1) all += ",";
        all += json_string(host);
    }
    all += "]";
    return {json_string(target.text),      first_run ? "true" : "false",  "true", json_string(version),
            json_string(hosts::live), json_string(hosts::solutions), all};
}

std::string fill_slots(std::string_view script, const PageSlots& slots) {
    std::string out;
    out.reserve(script.size() + 256);
    std::size_t at = 0;
    while (at < script.size()) {
        const std::size_t mark = script.find("@@", at);
        if (mark == std::string_view::npos) break;
        const bool is_slot = mark + 5 <= script.size() && script[mark + 2] >= '1' && script[mark + 2] <= '7' &&
                             script.substr(mark + 3, 2) == "@@";
        if (!is_slot) {
            out.append(script.substr(at, mark + 2 - at));
            at = mark + 2;
            continue;
        }
        out.append(script.substr(at, mark - at));
        out += slots[static_cast<std::size_t>(script[mark + 2] - '1')];
        at = mark + 5;
    }
    out.append(script.substr(at));
    return out;
}

std::string page_script(const WebAddress& target, bool first_run) {
    return fill_slots(page_script_template(), page_script_slots(target, first_run));
}

}  // namespace tallowcreek_desktop_lib
