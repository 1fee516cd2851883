#include "config/access.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The grants as the product defines them, written out independently of the code's lists.
struct Row {
    const char* command;
    bool main_local, main_remote, computer, ask;
};
constexpr Row rows[] = {
    {"carry_session", true, false, false, false},    {"choose_workspace", true, false, false, false},
    {"computer_pick", true, true, false, false},     {"computer_read", true, true, false, false},
    {"desk_answer", false, false, false, true},      {"desk_close", false, false, true, false},
    {"desk_forget", false, false, true, false},      {"desk_link", true, true, false, false},
    {"desk_linked", true, true, false, false},       {"desk_open", true, true, false, false},
    {"desk_pick", false, false, true, false},        {"desk_question", false, false, false, true},
    {"desk_read", true, true, false, false},         {"desk_save", false, false, true, false},
    {"desk_scan", true, true, false, false},         {"desk_show", true, true, false, false},
    {"desk_state", true, true, false, false},        {"desk_unlink", false, false, true, false},
    {"desk_view", false, false, true, false},        {"page_theme", true, true, false, false},
    {"print_page", true, true, false, false},        {"ticker_new", true, true, false, false},
    {"ticker_signed_in", true, true, false, false},  {"ticker_signed_out", true, true, false, false},
    {"update_restart", true, true, false, false},
};

const std::string remote_pages[] = {
    "https://rota.tallowcreek.com/",
    "https://solutions.tallowcreek.com/tickets?id=4#top",
    "https://demo.tallowcreek.com/try",
    "http://localhost:8792/",
    "http://127.0.0.1:1/x",
};

TEST(Access, GridOfEveryCommandAndCaller) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(config::allowed(row.command, "main", "tc://app/index.html"), row.main_local);
        for (const auto& url : remote_pages) EXPECT_EQ(config::allowed(row.command, "main", url), row.main_remote) << url;
        EXPECT_EQ(config::allowed(row.command, "computer", "tc://app/computer.html"), row.computer);
        EXPECT_EQ(config::allowed(row.command, "ask", "tc://app/ask.html"), row.ask);
        // The small windows have local grants only, and viewers have none at all.
        EXPECT_FALSE(config::allowed(row.command, "computer", "https://rota.tallowcreek.com/"));
        EXPECT_FALSE(config::allowed(row.command, "ask", "http://localhost:8792/"));
        EXPECT_FALSE(config::allowed(row.command, "view-0", "tc://app/index.html"));
        EXPECT_FALSE(config::allowed(row.command, "view-0", "https://rota.tallowcreek.com/"));
    }
}

TEST(Access, TableHoldsTheHundredEntriesInNameOrder) {
    const auto& table = config::grants();
    ASSERT_EQ(table.size(), std::size(rows));
    std::size_t entries = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].command, rows[i].command);
        entries += table[i].grants.size();
    }
    EXPECT_EQ(entries, 100u);
}

TEST(Access, ManifestNamesAnAllowAndADenyPerCommand) {
    const auto& permissions = config::app_permissions();
    ASSERT_EQ(permissions.size(), 50u);
    EXPECT_EQ(permissions[0].identifier, "allow-carry-session");
    EXPECT_EQ(permissions[0].allow, "carry_session");
    EXPECT_TRUE(permissions[0].deny.empty());
    EXPECT_EQ(permissions[1].identifier, "deny-carry-session");
    EXPECT_EQ(permissions[1].deny, "carry_session");
    EXPECT_EQ(permissions[47].identifier, "deny-ticker-signed-out");
    EXPECT_EQ(permissions[49].identifier, "deny-update-restart");
}

TEST(Access, RefusesNamesOutsideTheTable) {
    for (const char* name : {"", "Desk_view", "desk_view ", "plugin:window|close", "core:event|listen",
                             "notification|notify", "updater|check", "not_a_command"})
        EXPECT_FALSE(config::allowed(name, "main", "tc://app/index.html")) << name;
}

TEST(Access, WorkspacePagesMatchOnSchemeHostAndPort) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://rota.tallowcreek.com/anything/at/all", true},
        {"https://ROTA.TallowCreek.com/", true},
        {"HTTPS://rota.tallowcreek.com/", true},
        {"https://rota.tallowcreek.com:443/", true},
        {"https://user@rota.tallowcreek.com/", true},
        {"https://rota.tallowcreek.com:8443/", false},
        {"http://rota.tallowcreek.com/", false},
        {"http://demo.tallowcreek.com/try", false},
        {"https://rota.tallowcreek.com.evil.example/", false},
        {"https://evil.example/rota.tallowcreek.com/", false},
        {"https://evil.example/?https://rota.tallowcreek.com/", false},
        {"https://rota.tallowcreek.com@evil.example/", false},
        {"https://xrota.tallowcreek.com/", false},
        {"http://localhost/", true},
        {"http://localhost:1/", true},
        {"http://localhost:65535/deep/path?q=1", true},
        {"http://127.0.0.1:8792/", true},
        {"https://localhost:8792/", false},
        {"http://localhost:1@evil.example/", false},
        {"http://127.0.0.1:80@evil.example/", false},
        {"http://localhost.evil.example/", false},
        {"http://127.0.0.2:8792/", false},
        {"http://[::1]:8792/", false},
        {"file:///home/person/index.html", false},
        {"about:blank", false},
        {"data:text/html,hello", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config::allowed("desk_state", "main", c.url), c.allowed) << c.url;
}

TEST(Access, OnlyTheAppSchemeOnTheAppHostIsLocal) {
    struct Case {
        const char* url;
        bool local;
    };
    const Case cases[] = {
        {"tc://app/index.html", true},   {"TC://APP/computer.html", true}, {"tc://app/", true},
        {"tc://other/index.html", false}, {"tc://app:8080/index.html", false},
        {"http://app/index.html", false}, {"https://app/index.html", false},
        {"tc:index.html", false},         {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::is_local(c.url), c.local) << c.url;
        EXPECT_EQ(config::allowed("carry_session", "main", c.url), c.local) << c.url;
    }
}

}  // namespace
