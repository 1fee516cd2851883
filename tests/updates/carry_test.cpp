// The session carry's failures, on a cookie store that fails on purpose.
#include <gtest/gtest.h>

#include "tallowcreek_desktop_lib/session_carry.hpp"

#include <map>

namespace {

using namespace tallowcreek_desktop_lib;
using carry::Cookie;

// Cookies by host; `drop_sets` accepts a set without keeping it.
class StoreThatFails final : public carry::CookieJar {
public:
    std::expected<std::vector<Cookie>, std::string> cookies(const std::string& url) override {
        if (fail_reads) return std::unexpected(std::string("the store is locked"));
        std::vector<Cookie> out;
        for (const auto& cookie : by_host[host_of(url)]) out.push_back(cookie);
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

}  // namespace
