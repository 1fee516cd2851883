// The session carry's failures, on a cookie store that fails on purpose.
#include <gtest/gtest.h>

#include "tallowcreek_desktop_lib/session_carry.hpp"

#include <algorithm>
#include <map>

namespace {

using namespace tallowcreek_desktop_lib;
using carry::Cookie;

// Cookies by host; `drop_sets` accepts a set without keeping it.
class StoreThatFails final : public carry::CookieJar {
public:
    // A cookie set for ".parent" is sent to the parent and every host below it.
    std::expected<std::vector<Cookie>, std::string> cookies(const std::string& url) override {
        if (fail_reads) return std::unexpected(std::string("the store is locked"));
        const std::string host = host_of(url);
        std::vector<Cookie> out;
        for (const auto& [domain, list] : by_host) {
            const bool sent = domain == host || (domain.starts_with('.') && ("." + host).ends_with(domain));
            if (sent) out.insert(out.end(), list.begin(), list.end());
        }
        return out;
    }
    std::expected<void, std::string> set(const Cookie& cookie) override {
        ++sets;
        if (fail_sets) return std::unexpected(std::string("the store is full"));
        if (!drop_sets) by_host[cookie.domain].push_back(cookie);
        return {};
    }
    std::expected<void, std::string> remove(const Cookie& cookie) override {
        auto& list = by_host[cookie.domain];
        std::erase_if(list, [&](const Cookie& c) { return c.name == cookie.name; });
        return {};
    }
    static std::string host_of(const std::string& url) { return url.substr(8, url.size() - 9); }

    std::map<std::string, std::vector<Cookie>> by_host;
    bool fail_reads = false, fail_sets = false, drop_sets = false;
    int sets = 0;
};

TEST(SessionCarryFailures, FailuresArePrintedWithoutValuesAndKeepTheOldSession) {
    struct Case {
        const char* name;
        void (*arrange)(StoreThatFails&);
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"read fails", [](StoreThatFails& s) { s.fail_reads = true; }, "Reading cookies failed: the store is locked\n"},
        {"copy fails", [](StoreThatFails& s) { s.fail_sets = true; }, "Copying a cookie failed: the store is full\n"},
        {"copy does not take", [](StoreThatFails& s) { s.drop_sets = true; },
         "The session copy didn't take; leaving the old address signed in\n"},
    };
    auto target = *WebAddress::parse("https://rota.tallowcreek.com/");
    for (const auto& c : cases) {
        StoreThatFails store;
        store.by_host["solutions.tallowcreek.com"] = {{.name = "hq_session", .value = "secret-session", .domain = "solutions.tallowcreek.com", .path = "/"},
                                                      {.name = "tc_company", .value = "secret-company", .domain = "solutions.tallowcreek.com", .path = "/"}};
        c.arrange(store);
        testing::internal::CaptureStderr();
        auto answer = carry::carry(target, store, "rota.tallowcreek.com", "solutions.tallowcreek.com");
        auto printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, std::nullopt) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
        EXPECT_EQ(store.by_host["solutions.tallowcreek.com"].size(), 2u) << c.name;
    }
}

TEST(SessionCarryFailures, OnlyTheLiveWorkspaceOverHttpsIsCarried) {
    for (const char* address : {"https://demo.tallowcreek.com/", "http://rota.tallowcreek.com/",
                                "https://localhost:8792/", "https://rota.tallowcreek.com.evil.test/"}) {
        StoreThatFails store;
        store.fail_reads = true;  // no cookie may even be read
        EXPECT_EQ(carry::carry(*WebAddress::parse(address), store, "rota.tallowcreek.com", "solutions.tallowcreek.com"),
                  "not the live workspace")
            << address;
    }
}

TEST(SessionCarry, ACookieTheLiveHostSharesIsKeptAndTheAnswerSaysSo) {
    const std::string old_host = "solutions.tallowcreek.com", live_host = "rota.tallowcreek.com";
    const auto cookie = [](const char* name, const std::string& domain) {
        return Cookie{.name = name, .value = "v", .domain = domain, .path = "/"};
    };
    struct Case {
        const char* name;
        std::vector<Cookie> at_old;  // each under its own domain
        std::string answer;
        std::vector<std::string> at_live;  // names the live host sends afterwards
        std::vector<std::string> left_old_only;  // names left under the old host itself
    };
    const std::vector<Case> cases = {
        {"session on the parent domain", {cookie("hq_session", ".tallowcreek.com")},
         "already signed in at the new address", {"hq_session"}, {}},
        {"session shared, company the old host's",
         {cookie("hq_session", ".tallowcreek.com"), cookie("tc_company", old_host)}, "moved",
         {"hq_session", "tc_company"}, {}},
        {"company shared, session the old host's", {cookie("hq_session", old_host), cookie("tc_company", ".tallowcreek.com")},
         "moved", {"hq_session", "tc_company"}, {}},
        {"both the old host's", {cookie("hq_session", old_host), cookie("tc_company", old_host)}, "moved",
         {"hq_session", "tc_company"}, {}},
    };
    auto target = *WebAddress::parse("https://" + live_host + "/");
    for (const auto& c : cases) {
        StoreThatFails store;
        for (const auto& kept : c.at_old) store.by_host[kept.domain].push_back(kept);
        EXPECT_EQ(carry::carry(target, store, live_host, old_host), c.answer) << c.name;
        std::vector<std::string> live;
        const auto sent_to_live = store.cookies("https://" + live_host + "/");
        ASSERT_TRUE(sent_to_live);
        for (const auto& sent : *sent_to_live) live.push_back(sent.name);
        std::sort(live.begin(), live.end());
        EXPECT_EQ(live, c.at_live) << c.name;
        std::vector<std::string> old_only;
        for (const auto& left : store.by_host[old_host]) old_only.push_back(left.name);
        EXPECT_EQ(old_only, c.left_old_only) << c.name;
        // Whatever is shared is still there for the old address too.
        for (const auto& kept : c.at_old) {
            if (kept.domain == old_host) continue;
            EXPECT_EQ(store.by_host[kept.domain].size(), 1u) << c.name;
        }
    }
}

}  // namespace
