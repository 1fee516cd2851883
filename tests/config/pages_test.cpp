#include "config/identity.hpp"
#include "config/pages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A page as the build wrote it (with the build's values filled in), else as it stands.
std::string source_of(std::string_view key) {
    auto built = read(std::string(TC_BUILT_PAGES_DIR) + std::string(key));
    return built.empty() ? read(std::string(TC_PAGES_DIR) + std::string(key)) : built;
}

TEST(Pages, ServesEachPageDecompressedByExactKey) {
    auto pages = config::embedded_pages();
    ASSERT_EQ(pages.size(), 5u);
    const char* keys[] = {"/access.css", "/access.js", "/ask.html", "/computer.html", "/index.html"};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].key, keys[i]);
        auto served = config::page(keys[i]);
        ASSERT_TRUE(served) << keys[i];
        auto source = source_of(keys[i]);
        if (!source.empty()) {
            EXPECT_EQ(served->bytes, source) << keys[i];
        }
        EXPECT_LT(pages[i].compressed.size(), served->bytes.size() + 16) << keys[i];
    }
    EXPECT_EQ(config::page("/index.html")->content_type, "text/html");
    EXPECT_EQ(config::page("/access.css")->content_type, "text/css");
    EXPECT_EQ(config::page("/access.js")->content_type, "text/javascript");
}

TEST(Pages, TheStartPageNamesTheBuildsLiveAddress) {
    const auto page = config::page("/index.html")->bytes;
    EXPECT_NE(page.find("var LIVE = \"https://" + std::string(config::live_host) + "/\";"), std::string::npos);
    EXPECT_EQ(page.find("@TC_"), std::string::npos);
}

TEST(Pages, OtherPathsAreNotServed) {
    for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "//index.html",
                             "/./index.html", "/pages/index.html", "/index.htm", "/index.html?x=1"})
        EXPECT_FALSE(config::page(path)) << path;
}

}  // namespace
