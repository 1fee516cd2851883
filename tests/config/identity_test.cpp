#include "config/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Identity, VersionReadsAsSemanticVersion) {
    auto v = config::semantic_version();
    EXPECT_EQ(v.major, 0u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 1u);
}

TEST(Identity, IdentifierHasThreeLabelsEndingInDesktop) {
    std::string_view id = config::identifier;
    EXPECT_TRUE(id.ends_with(".desktop"));
    EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
}

TEST(Identity, WindowIconIsThirtyTwoSquareWithClearCorners) {
    auto icon = config::window_icon_rgba();
    ASSERT_EQ(icon.size(), 4096u);
    auto alpha = [&](int x, int y) { return static_cast<unsigned char>(icon[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]); };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 0), 0);
    EXPECT_EQ(alpha(0, 31), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
