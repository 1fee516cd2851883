// The command names live in the dispatcher's table, in the access table and in the scripts that
// call them; a name missing from any one of them is a command that pages cannot reach or a
// button that does nothing.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "config/access.hpp"
#include "config/identity.hpp"
#include "config/pages.hpp"
#include "tallowcreek_desktop_lib/commands.hpp"
#include "tallowcreek_desktop_lib/page_script.hpp"
#include "tallowcreek_desktop_lib/updates/bar_script.hpp"

namespace {

using namespace tallowcreek_desktop_lib;

std::set<std::string> called_in(const std::string& script) {
    static const std::regex call(R"((?:invoke|call)\(\s*["']([a-z_]+)["'])");
    std::set<std::string> names;
    for (std::sregex_iterator it(script.begin(), script.end(), call), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

TEST(CommandNames, TheTableTheAccessTableAndTheCallersNameTheSameCommands) {
    std::set<std::string> table;
    for (const auto& command : command_table()) table.insert(std::string(command.name));
    std::set<std::string> granted;
    for (const auto& command : config::grants()) granted.insert(std::string(command.command));
    EXPECT_EQ(table, granted);

    const std::string workspace = "https://" + std::string(config::live_host) + "/tickets";
    struct Script {
        const char* what;
        std::string text;
        const char* window;
        std::string url;
    };
    const Script scripts[] = {
        {"the start page", config::page("/index.html")->bytes, "main", "tc://app/index.html"},
        {"the Computer access page", config::page("/computer.html")->bytes, "computer", "tc://app/computer.html"},
        {"the ask page", config::page("/ask.html")->bytes, "ask", "tc://app/ask.html"},
        {"the workspace's page script", std::string(page_script_template()), "main", workspace},
        {"the update bar", updates::bar_script("1.2.3", true), "main", workspace},
    };
    // What only the workspace's own pages call; none of our scripts does.
    const std::set<std::string> workspace_calls = {"computer_pick", "computer_read", "desk_link",
                                                   "desk_linked",   "desk_open",     "desk_read",
                                                   "desk_scan",     "desk_show",     "desk_state"};
    std::set<std::string> called = workspace_calls;
    for (const auto& script : scripts) {
        const auto names = called_in(script.text);
        EXPECT_FALSE(names.empty()) << script.what;
        for (const auto& name : names) {
            EXPECT_TRUE(config::allowed(name, script.window, script.url)) << script.what << " calls " << name;
            EXPECT_FALSE(workspace_calls.contains(name)) << script.what << " calls " << name;
            called.insert(name);
        }
    }
    EXPECT_EQ(called, table);
}

}  // namespace
